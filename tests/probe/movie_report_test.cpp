// The movie report of the Tagscope program, run as the viewer runs it, on camsynth movies of every
// model, both sensor byte orders, equirectangular and HEVC movies, and files that are no movies. Each
// result line is checked field by field against what the movie was built with, and against exiftool
// where it reads the same standard field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mp4/container.h"
#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tests/support/command.h"
#include "tools/camsynth/camera_boxes.h"

namespace {

using probetest::runTagscope;
using Json = nlohmann::ordered_json;

std::vector<std::string> keys(const Json& json) {
  std::vector<std::string> out;
  for (const auto& item : json.items()) out.push_back(item.key());
  return out;
}

double exifNumber(const std::string& tag, const std::string& path) {
  const std::string text = probetest::exiftool(tag, path);
  return text.empty() ? NAN : std::strtod(text.c_str(), nullptr);
}

struct ModelCase {
  const char* shortName;
  const char* model;
  bool newer;  // RDTB/RDTC/RDTD/RDTG rather than RDT5
};

const ModelCase kModels[] = {
    {"tern", "KESTO OMNIRA Tern", false}, {"lark", "KESTO OMNIRA Lark", false},
    {"wren", "KESTO OMNIRA Wren", false}, {"kite", "KESTO OMNIRA Kite", true},
    {"ibis", "KESTO OMNIRA Ibis", true},  {"unknown", camsynth::kUnknownModel, false},
};

class MovieReport : public testing::Test {
protected:
  testsupport::TempDir dir_;
};

TEST_F(MovieReport, EveryModelAndSensorByteOrder) {
  for (const ModelCase& m : kModels) {
    for (const auto order : {camsynth::SensorByteOrder::Little, camsynth::SensorByteOrder::Big}) {
      const bool big = order == camsynth::SensorByteOrder::Big;
      SCOPED_TRACE(std::string(m.shortName) + (big ? " big" : " little"));
      camsynth::MovieSettings movie = probetest::smallMovie();
      movie.modelBox = m.model;
      movie.makerNote.model = m.model;
      movie.makerNote.serialNumber = std::string("SN-") + m.shortName;
      movie.makerNote.quality = big ? 2 : 1;
      movie.makerNote.stabilization = big ? 5 : -1;
      movie.makerNote.topBottomCorrection = big ? 0 : 1;
      movie.sensorOrder = order;
      const std::string path = probetest::buildMovie(dir_, movie, std::string(m.shortName) + (big ? "-be" : "-le") + ".mp4");

      const auto run = runTagscope({path});
      ASSERT_EQ(run.status, 0) << run.out;
      const Json r = run.result();
      EXPECT_EQ(r["status"], "succeed");
      EXPECT_EQ(r["hasRDTD"], m.newer);
      EXPECT_EQ(r["type"], "dualfish");
      EXPECT_EQ(r["codec"], "H264");
      EXPECT_EQ(r["decodable"], true);
      EXPECT_EQ(r["hasSpatialSound"], false);
      EXPECT_EQ(r["hasSA3DSound"], false);
      EXPECT_NEAR(r["duration"].get<double>(), 1.0, 0.005);
      EXPECT_NEAR(r["duration"].get<double>(), exifNumber("Duration", path), 0.005);
      EXPECT_EQ(r["model"], m.model);
      EXPECT_EQ(r["model"], probetest::exiftool("Model", path));
      EXPECT_EQ(r["software"], movie.makerNote.software);
      EXPECT_EQ(r["software"], probetest::exiftool("Software", path));
      EXPECT_EQ(r["cpuVersion"], movie.makerNote.version);
      EXPECT_EQ(r["cameraSerial"], movie.makerNote.serialNumber);
      EXPECT_EQ(r["frameWidth"], 128);
      EXPECT_EQ(r["frameHeight"], 64);
      EXPECT_EQ(std::to_string(r["frameWidth"].get<int>()), probetest::exiftool("ImageWidth", path));
      EXPECT_EQ(std::to_string(r["frameHeight"].get<int>()), probetest::exiftool("ImageHeight", path));
      EXPECT_EQ(r["topBottomCorrection"], !big);
      // camsynth encodes Constrained Baseline.
      EXPECT_EQ(r["dxvaDecodable"], true);
      EXPECT_EQ(r.contains("directionLocked"), big);
      EXPECT_EQ(r.contains("videoStabilization"), big);
      if (big) {
        EXPECT_EQ(r["directionLocked"], true);
        EXPECT_EQ(r["videoStabilization"], 5);
      }
      EXPECT_EQ(r.contains("RDTDSamplingRate"), m.newer);
      if (m.newer) {
        EXPECT_EQ(r["RDTDSamplingRate"], 30);
        EXPECT_EQ(r["RDTBSamplingRate"], 200);
        EXPECT_EQ(r["RDTCSamplingRate"], 30);
      }
      EXPECT_EQ(r["videoQuality"], big ? "fine" : "normal");
      // The video track's samples over the movie's length.
      const double exifRate = exifNumber("AvgBitrate", path);
      EXPECT_GT(r["videoBitRate"].get<double>(), 0);
      EXPECT_LT(r["videoBitRate"].get<double>(), exifRate);

      // The yaw stabiliser of the probe tells about other cameras before using its defaults.
      const bool unsupported = run.out.find("Unsupported camera version for yaw-stabilizer - ") != std::string::npos;
      EXPECT_EQ(unsupported, big && !m.newer) << run.out;
    }
  }
}

// The fields come in one order, each only when the movie has it.
TEST_F(MovieReport, FieldOrder) {
  camsynth::MovieSettings movie = probetest::smallMovie();
  movie.makerNote.stabilization = 4;
  movie.makerNote.quality = 2;
  const auto full = runTagscope({probetest::buildMovie(dir_, movie, "full.mp4")});
  EXPECT_EQ(keys(full.result()),
            (std::vector<std::string>{"status", "hasRDTD", "type", "codec", "decodable", "hasSpatialSound",
                                      "hasSA3DSound", "duration", "videoBitRate", "model", "software", "cpuVersion",
                                      "cameraSerial", "frameWidth", "frameHeight", "topBottomCorrection",
                                      "dxvaDecodable", "directionLocked", "videoStabilization", "RDTDSamplingRate",
                                      "RDTBSamplingRate", "RDTCSamplingRate", "videoQuality"}));
  EXPECT_EQ(full.resultLines()[0].rfind("result: {\"status\":\"succeed\", \"hasRDTD\":true, \"type\":\"dualfish\", ", 0), 0u);

  // No camera boxes: only the fixed fields and the frame size remain.
  movie = probetest::smallMovie();
  movie.modelBox.reset();
  movie.makerNoteForm.reset();
  movie.sensorStreams = false;
  movie.codec = camsynth::VideoCodec::HEVC;
  const auto bare = runTagscope({probetest::buildMovie(dir_, movie, "bare.mp4")});
  ASSERT_EQ(bare.status, 0) << bare.out;
  EXPECT_EQ(keys(bare.result()),
            (std::vector<std::string>{"status", "hasRDTD", "type", "codec", "decodable", "hasSpatialSound",
                                      "hasSA3DSound", "duration", "videoBitRate", "frameWidth", "frameHeight"}));
}

struct KindCase {
  const char* name;
  std::optional<int> projectionType;  // none: no maker note
  bool modelBox;
  camsynth::VideoCodec codec;
  const char* type;
  const char* codecText;
};

TEST_F(MovieReport, ProjectionAndCodec) {
  const KindCase cases[] = {
      {"equi-note", 1, true, camsynth::VideoCodec::H264, "equi", "H264"},
      {"equi-bare", std::nullopt, false, camsynth::VideoCodec::H264, "equi", "H264"},
      // A camera movie that records no projection is not guessed from its size.
      {"none-kite", 0, true, camsynth::VideoCodec::H264, "unknown", "H264"},
      {"other-type", 7, true, camsynth::VideoCodec::H264, "unknown", "H264"},
      {"hevc", 2, true, camsynth::VideoCodec::HEVC, "dualfish", "H265"},
      {"hevc-equi", std::nullopt, false, camsynth::VideoCodec::HEVC, "equi", "H265"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    camsynth::MovieSettings movie = probetest::smallMovie();
    if (c.projectionType) {
      movie.makerNote.projectionType = *c.projectionType;
    } else {
      movie.makerNoteForm.reset();
    }
    if (!c.modelBox) movie.modelBox.reset();
    movie.codec = c.codec;
    const std::string path = probetest::buildMovie(dir_, movie, std::string(c.name) + ".mp4");
    const auto run = runTagscope({path});
    ASSERT_EQ(run.status, 0) << run.out;
    const Json r = run.result();
    EXPECT_EQ(r["type"], c.type);
    EXPECT_EQ(r["codec"], c.codecText);
    EXPECT_EQ(r["decodable"], true);
    // Only H.264 has the hardware-decoder flag.
    EXPECT_EQ(r.contains("dxvaDecodable"), c.codec == camsynth::VideoCodec::H264);
    EXPECT_EQ(r.contains("model"), c.projectionType.has_value());
    EXPECT_EQ(r.contains("topBottomCorrection"), c.projectionType.has_value());
  }
}

// The sensor records do not depend on the byte order the camera stored them in.
TEST_F(MovieReport, RecordFilesAgreeAcrossByteOrders) {
  std::string texts[2][3];
  for (int i = 0; i < 2; ++i) {
    camsynth::MovieSettings movie = probetest::smallMovie();
    movie.motion.yawPerSecond = 30;
    movie.motion.wobbleDegrees = 5;
    movie.makerNote.stabilization = 4;
    movie.sensorOrder = i == 0 ? camsynth::SensorByteOrder::Little : camsynth::SensorByteOrder::Big;
    const std::string path = probetest::buildMovie(dir_, movie, "order" + std::to_string(i) + ".mp4");
    const std::string base = (dir_.path() / ("o" + std::to_string(i))).string();
    const auto run = runTagscope({path, "-rdtd:" + base + "d.json", "-rdtb:" + base + "b.json", "-rdtc:" + base + "c.json"});
    ASSERT_EQ(run.status, 0) << run.out;
    for (int k = 0; k < 3; ++k) {
      const auto bytes = testsupport::readFile(base + "dbc"[k] + ".json");
      texts[i][k].assign(bytes.begin(), bytes.end());
      EXPECT_GT(texts[i][k].size(), 100u);
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(texts[0][k], texts[1][k]) << "dbc"[k];
}

// The position comes from the camera's "@xyz" box (a movie that has only the QuickTime ©xyz box gives
// that one's text), whatever the layout; a movie written moov first whose media data is cut short still
// plays up to the cut and is reported.
TEST_F(MovieReport, PositionAndLayouts) {
  const std::string position = "+35.5000+139.2500+012.300/";
  camsynth::MovieSettings settings = probetest::smallMovie();
  settings.xyzText = position;
  const std::string camera = probetest::buildMovie(dir_, settings, "camera.mp4");
  settings.xyzText.reset();
  const std::string plain = probetest::buildMovie(dir_, settings, "plain.mp4");

  // The camera movie rearranged moov first (every box kept), then its media data cut by a third (as
  // a copy that stopped early leaves it).
  const auto moovFirst = [&](const std::string& name, bool cut) {
    const std::string path = (dir_.path() / name).string();
    std::filesystem::copy_file(camera, path);
    MP4::Container container;
    EXPECT_TRUE(container.attach(std::wstring(path.begin(), path.end())));
    EXPECT_TRUE(container.moovFirst());
    const MP4::BOX* media = container.mediaData();
    EXPECT_TRUE(media != nullptr && media->end() == std::filesystem::file_size(path));
    if (cut && media != nullptr) std::filesystem::resize_file(path, media->start() + media->size() * 2 / 3);
    return path;
  };
  // A QuickTime copy whose only position is ffmpeg's ©xyz box.
  const auto quickTime = [&](const std::string& from, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    const auto run =
        testsupport::runCommand("ffmpeg -nostdin -v error -i '" + from + "' -map 0 -c copy -metadata location='" +
                                "-33.8688+151.2093/' -f mov -y '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    return path;
  };
  const struct {
    const char* name;
    std::function<std::string()> make;
    std::optional<std::string> gps;
    bool model;
  } cases[] = {
      {"camera movie", [&] { return camera; }, position, true},
      {"moov first", [&] { return moovFirst("moov-first.mp4", false); }, position, true},
      {"moov first, media data cut short", [&] { return moovFirst("moov-first-cut.mp4", true); }, position, true},
      {"only a QuickTime position", [&] { return quickTime(plain, "quicktime.mov"); }, "-33.8688+151.2093/", false},
      {"no position", [&] { return plain; }, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    const auto run = runTagscope({path});
    ASSERT_EQ(run.status, 0) << run.out;
    const Json r = run.result();
    EXPECT_EQ(r["decodable"], true);
    EXPECT_EQ(r.contains("gps"), c.gps.has_value());
    if (c.gps) {
      EXPECT_EQ(r["gps"], *c.gps);
    }
    EXPECT_EQ(r.contains("model"), c.model);
  }
}

TEST_F(MovieReport, NonUtf8FileName) {
  const std::string path = probetest::buildMovie(dir_, probetest::smallMovie(), "caf\xE9\xFF.mp4");
  const auto run = runTagscope({path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.result()["status"], "succeed");
}

TEST_F(MovieReport, DumpFollowsTheResultLine) {
  const std::string path = probetest::buildMovie(dir_, probetest::smallMovie(), "dump.mp4");
  const auto run = runTagscope({"-dump", path});
  ASSERT_EQ(run.status, 0) << run.out;
  const size_t result = run.out.find("result: ");
  ASSERT_NE(result, std::string::npos);
  EXPECT_NE(run.out.find("\nIFD0 (", result), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nEXIF (", result), std::string::npos) << run.out;
  EXPECT_EQ(run.result()["status"], "succeed");
}

}  // namespace
