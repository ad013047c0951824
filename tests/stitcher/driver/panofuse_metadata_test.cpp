// Panofuse's finished output as a 360° movie, for an older camera (output rearranged, movie header
// first) and a newest one (user data copied, media data first): outside readers (ffprobe, exiftool)
// see an equirectangular spherical movie with the source's position and model; the project's own
// readers find the rewritten maker note, this program's thumbnail, one tilt entry per frame and a box
// tree that holds to the end of the file. The output re-renders as itself, level staying level. A
// finishing step that fails ends the run with 1 and leaves the stitched movie playable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "meta/exif_parser.h"
#include "mp4/container.h"
#include "mp4/spatial_data.h"
#include "mp4/uuid_box.h"
#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_lookup.h"

namespace {

using stitchtest::build;
using stitchtest::panofuse;
using stitchtest::smallMovie;
using testsupport::uuidWith;

constexpr char kSoftwareName[] = "KESTO OMNIRA::Panofuse.osx 2.8.2.2019.07.18";
constexpr char kPosition[] = "+35.5000+139.2500+012.300/";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string command(const std::string& line) { return testsupport::commandText(line); }

// One tag by name, as its value only (numbers as numbers with -n).
std::string exiftool(const std::filesystem::path& movie, const std::string& tag, bool numeric = false) {
  return command("exiftool -s -s -s " + std::string(numeric ? "-n " : "") + "-" + tag + " '" + movie.string() + "'");
}

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> payloadOf(const MP4::BOX* box, const std::vector<uint8_t>& file) {
  if (box == nullptr || box->end() > file.size()) return {};
  return {file.begin() + static_cast<std::ptrdiff_t>(box->payloadStart()),
          file.begin() + static_cast<std::ptrdiff_t>(box->end())};
}

// The order of the top-level boxes, e.g. "ftyp moov mdat".
std::string topLevel(const MP4::Container& c) {
  std::string order;
  for (const auto& child : c.root()->children()) {
    order += (order.empty() ? "" : " ") + std::string(child->type().begin(), child->type().end());
  }
  return order;
}

// The largest horizon row error of a frame against the levelled scene.
double horizonError(const camsynth::RgbImage& frame, const std::vector<double>& truth) {
  const auto rows = stitchtest::horizonRows(frame);
  double worst = 0;
  for (size_t x = 0; x < rows.size() && x < truth.size(); ++x) worst = std::max(worst, std::fabs(rows[x] - truth[x]));
  return worst;
}

struct ModelCase {
  const char* model;
  bool copiesUserData;  // the newest models: user data copied, media data kept first
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.model; }
};

class PanofuseMetadata : public testing::TestWithParam<ModelCase> {};

}  // namespace

TEST_P(PanofuseMetadata, OutputIsASphericalCameraMovie) {
  const ModelCase& c = GetParam();
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "source.mp4", c.model, 320, 0.5);
  movie.motion.roll = -12;
  movie.motion.pitch = 7;
  movie.xyzText = kPosition;
  movie.xmp = true;
  movie.spatialAudio = true;
  movie.thumbnailBytes = 30000;
  movie.expectPath = (dir.path() / "expect.png").string();
  movie.expectView = camsynth::ExpectView::Level;
  build(movie);
  const auto source = dir.path() / "source.mp4";
  const auto output = dir.path() / "out.mp4";

  const auto run = panofuse(dir.path(), "-static source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  // The finishing step's progress, in order.
  size_t at = 0;
  for (const char* step : {"processing meta    0 0.00/100.00\n", "processing meta    2 20.00/100.00\n",
                           "processing meta    4 40.00/100.00\n", "processing meta    6 60.00/100.00\n",
                           "processing meta    8 80.00/100.00\n", "processing meta   10 100.00/100.00\n"}) {
    at = run.out.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << run.out;
  }
  const auto frames = stitchtest::decodeFrames(output);
  ASSERT_EQ(frames.size(), 15u);

  // Outside readers.
  EXPECT_TRUE(contains(command("ffprobe -v error -show_streams -show_entries stream_side_data '" + output.string() + "'"),
                       "projection=equirectangular"));
  EXPECT_EQ(exiftool(output, "XMP-GSpherical:ProjectionType"), "equirectangular");
  EXPECT_EQ(exiftool(output, "XMP-GSpherical:StitchingSoftware"), kSoftwareName);
  const auto number = [&](const std::filesystem::path& file, const char* tag) {
    const std::string text = exiftool(file, tag, true);
    return text.empty() ? NAN : std::stod(text);
  };
  EXPECT_NEAR(number(output, "GPSLatitude"), 35.5, 1e-6);
  EXPECT_NEAR(number(output, "GPSLongitude"), 139.25, 1e-6);
  EXPECT_NEAR(number(output, "GPSAltitude"), 12.3, 1e-6);
  EXPECT_NEAR(number(output, "GPSImgDirection"), number(source, "GPSImgDirection"), 0.1);
  if (c.copiesUserData) {
    EXPECT_EQ(exiftool(output, "Model"), c.model);
  }

  // The project's readers: layout, a tree that ends where the file ends, the packet, the tilt stream.
  const std::vector<uint8_t> file = bytesOf(output);
  MP4::Container container;
  ASSERT_TRUE(container.attach(output.wstring()));
  const std::string order = topLevel(container);
  ASSERT_NE(order.find("moov"), std::string::npos) << order;
  ASSERT_NE(order.find("mdat"), std::string::npos) << order;
  EXPECT_EQ(order.find("mdat") < order.find("moov"), c.copiesUserData) << order;
  ASSERT_FALSE(container.root()->children().empty());
  EXPECT_EQ(container.root()->children().back()->end(), file.size());

  // The V2 marking alone tells players the projection and the stereo mode: a copy whose V1 box is
  // made a free box of the same size.
  const MP4::UUID* v1 = uuidWith(container, "moov.trak.uuid", MP4::SphericalXML::_UUID);
  ASSERT_NE(v1, nullptr);
  const auto v2only = dir.path() / "v2only.mp4";
  {
    std::vector<uint8_t> copy = file;
    std::memcpy(copy.data() + v1->start() + 4, "free", 4);
    std::ofstream(v2only, std::ios::binary).write(reinterpret_cast<const char*>(copy.data()),
                                                  static_cast<std::streamsize>(copy.size()));
  }
  const std::string v2SideData = command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data '" +
                                         v2only.string() + "'");
  EXPECT_TRUE(contains(v2SideData, "projection=equirectangular")) << v2SideData;
  EXPECT_TRUE(contains(v2SideData, "type=2D")) << v2SideData;
  EXPECT_EQ(exiftool(v2only, "MetadataSource"), kSoftwareName);
  EXPECT_EQ(exiftool(v2only, "Stereoscopic3D", true), "0");
  EXPECT_EQ(exiftool(v2only, "PoseRollDegrees", true), "0");
  EXPECT_EQ(command("ffmpeg -nostdin -v error -i '" + v2only.string() + "' -f framemd5 - 2>&1 | grep -v '^#'"),
            command("ffmpeg -nostdin -v error -i '" + output.string() + "' -f framemd5 - 2>&1 | grep -v '^#'"));

  const MP4::UUID* xmp = uuidWith(container, "uuid", MP4::XMP::_UUID);
  ASSERT_NE(xmp, nullptr);
  EXPECT_TRUE(contains(xmp->data(), std::string("<x:CreatorTool>") + kSoftwareName + "</x:CreatorTool>"));

  const MP4::UUID* axis = uuidWith(container, "uuid", MP4::AXIS::_UUID);
  ASSERT_NE(axis, nullptr);
  ASSERT_GE(axis->data().size(), 32u);
  EXPECT_EQ((axis->data().size() - 32) / 16, frames.size());
  EXPECT_EQ(axis->data().size() % 16, 0u);

  if (c.copiesUserData) {
    // The maker note: equirectangular, levelled per frame, the stabilisation that was applied.
    const std::vector<uint8_t> rmkn = payloadOf(container.findFirst("moov.udta.RMKN"), file);
    ASSERT_FALSE(rmkn.empty());
    ExifParser parser;
    parser.attachRMKN(rmkn.data(), rmkn.size());
    ExifParser::OMNIRA note;
    parser.readOMNIRA(note);
    EXPECT_EQ(note.type, 1);
    EXPECT_EQ(note.adjZenith, 1);
    std::smatch applied;
    ASSERT_TRUE(std::regex_search(run.out, applied, std::regex("exif:(-?[0-9]+)"))) << run.out;
    EXPECT_EQ(note.stabilize, std::stoi(applied[1].str()));

    // The thumbnail: a JPEG of the output's first frame, within 640 × 320.
    const std::vector<uint8_t> thumbnail = payloadOf(container.findFirst("moov.udta.RTHU"), file);
    ASSERT_EQ(thumbnail.size(), 30000u);
    ASSERT_EQ(thumbnail[0], 0xFF);
    ASSERT_EQ(thumbnail[1], 0xD8);
    const auto jpeg = dir.path() / "thumbnail.jpg";
    std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(thumbnail.data()),
                                                static_cast<std::streamsize>(thumbnail.size()));
    const auto picture = stitchtest::decodeFrames(jpeg);
    ASSERT_EQ(picture.size(), 1u);
    ASSERT_EQ(picture[0].width, 640);
    EXPECT_GT(stitchtest::psnr(picture[0], frames[0]), 25.0);

    // The spatial sound came along, and its pointer still finds it.
    const MP4::BOX* radt = container.findFirst("uuid.RADT");
    ASSERT_NE(radt, nullptr);
    const std::vector<uint8_t> rdt9 = payloadOf(container.findFirst("moov.udta.RDT9"), file);
    ASSERT_GE(rdt9.size(), 8u);
    uint64_t pointer = 0;
    for (int i = 0; i < 8; ++i) pointer = (pointer << 8) | rdt9[static_cast<size_t>(i)];
    EXPECT_EQ(pointer, radt->start());
  }

  // Level as written, and level again after re-rendering its own output.
  const auto truth = stitchtest::horizonRows(stitchtest::readPicture(dir.path() / "expect.png"));
  const double stitched = horizonError(frames[0], truth);
  const auto again = panofuse(dir.path(), "out.mp4 again.mp4");
  ASSERT_EQ(again.status, 0) << again.out;
  if (!c.copiesUserData) {
    // No maker note in the rearranged output: this program's name is what lets it in.
    EXPECT_TRUE(contains(again.out, std::string("No panorama types, but StitchingSoftware('") + kSoftwareName))
        << again.out;
  }
  EXPECT_TRUE(contains(command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data '" +
                               (dir.path() / "again.mp4").string() + "'"),
                       "type=2D"));
  const auto reprojected = stitchtest::decodeFrames(dir.path() / "again.mp4");
  ASSERT_EQ(reprojected.size(), frames.size());
  const double rerendered = horizonError(reprojected[0], truth);
  std::printf("%s: horizon %.2f px off level as stitched, %.2f px after re-rendering\n", c.model, stitched, rerendered);
  EXPECT_LE(stitched, 1.5);
  EXPECT_LE(rerendered, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Models, PanofuseMetadata,
                         testing::Values(ModelCase{"KESTO OMNIRA Lark", false}, ModelCase{"KESTO OMNIRA Kite", true}),
                         [](const testing::TestParamInfo<ModelCase>& param) {
                           return std::string(param.param.copiesUserData ? "Newest" : "Older");
                         });

// A newest camera's source whose spatial-audio box was cut short (a copy that stopped early) cannot have
// that box copied across: the finishing step fails and says which step, the run ends with 1 and the
// usage, and the stitched movie is still there.
TEST(PanofuseMetadataFailure, FailedFinishLeavesThePlayableMovie) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 0.3);
  movie.spatialAudio = true;
  build(movie);
  std::filesystem::resize_file(dir.path() / "source.mp4", std::filesystem::file_size(dir.path() / "source.mp4") - 1000);
  const auto run = panofuse(dir.path(), "-static source.mp4 out.mp4");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(contains(run.out, "usage: Panofuse.osx")) << run.out;
  EXPECT_TRUE(contains(run.out, "MetaBuilder: the spatial sound of ")) << run.out;
  EXPECT_FALSE(contains(run.out, "processing meta   10")) << run.out;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "out.mp4"));
  EXPECT_EQ(command("ffmpeg -nostdin -v error -xerror -i '" + (dir.path() / "out.mp4").string() + "' -f null - 2>&1"), "");
  EXPECT_EQ(stitchtest::decodeFrames(dir.path() / "out.mp4").size(), 9u);
}

// "-meta:" lends the engine another movie's calibration and sensor data (the source here has no
// calibration tables and could not be stitched alone); the finished output still carries the source's
// own camera metadata, not the lender's.
TEST(PanofuseMetadataSource, MetaOptionFeedsTheEngineButNotTheOutputMetadata) {
  testsupport::TempDir dir;
  camsynth::MovieSettings source = smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 0.3);
  source.calibrationTables = 0;
  source.xyzText = "+10.0000+020.0000+001.000/";
  build(source);
  camsynth::MovieSettings lender = smallMovie(dir.path() / "lender.mp4", "KESTO OMNIRA Kite", 128, 0.3);
  lender.xyzText = kPosition;
  build(lender);

  const auto run = panofuse(dir.path(), "-static -meta:lender.mp4 source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "reading metadata from lender.mp4\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "processing meta   10 100.00/100.00\n")) << run.out;
  EXPECT_EQ(exiftool(dir.path() / "out.mp4", "GPSLatitude", true), "10");
  EXPECT_EQ(exiftool(dir.path() / "out.mp4", "XMP-GSpherical:ProjectionType"), "equirectangular");
}

// "-spherical:v1" writes the output as older releases did: the V1 description and no V2 box.
TEST(PanofuseMetadataSpherical, V1OnlyWhenAsked) {
  testsupport::TempDir dir;
  build(smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 0.3));
  const auto run = panofuse(dir.path(), "-static -spherical:v1 source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  MP4::Container container;
  ASSERT_TRUE(container.attach((dir.path() / "out.mp4").wstring()));
  const MP4::NestedBox* entry = container.videoSampleEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->findFirst("sv3d"), nullptr);
  EXPECT_EQ(entry->findFirst("st3d"), nullptr);
  EXPECT_EQ(exiftool(dir.path() / "out.mp4", "XMP-GSpherical:ProjectionType"), "equirectangular");
  EXPECT_NE(panofuse(dir.path(), "-spherical:v3 source.mp4 out2.mp4").status, 0);
}
