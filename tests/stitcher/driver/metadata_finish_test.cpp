// The finishing step on its own, on a stand-in for a stitched output (the camera movie's own tracks,
// remuxed by ffmpeg with the media data first, as the stitcher writes them): the metadata goes in
// without changing a single decoded frame, for both camera generations. For the newest one nothing
// before the output's moov is rewritten: the same file, the same media bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4/container.h"
#include "mp4/uuid_box.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "stitcher/driver/metadata_finish.h"
#include "stitcher/driver/option.h"
#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<char> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string run(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string exiftool(const std::filesystem::path& movie, const std::string& tag) {
  return run("exiftool -s -s -s -n -" + tag + " '" + movie.string() + "'");
}

const MP4::UUID* topLevelUuid(const MP4::Container& container, const std::array<uint8_t, 16>& id) {
  const MP4::UUID* found = nullptr;
  container.find("uuid", [&](const MP4::BOX& box) {
    const auto* uuid = dynamic_cast<const MP4::UUID*>(&box);
    if (uuid != nullptr && uuid->hasIdentifier(id)) found = uuid;
    return found == nullptr;
  });
  return found;
}

}  // namespace

TEST(MetadataFinish, FramesAreUnchangedAndOneTiltEntryPerFrame) {
  for (const char* model : {"KESTO OMNIRA Lark", "KESTO OMNIRA Ibis"}) {
    SCOPED_TRACE(model);
    testsupport::TempDir dir;
    camsynth::MovieSettings movie = stitchtest::smallMovie(dir.path() / "source.mp4", model, 128, 0.4);
    movie.xyzText = "+35.5000+139.2500+012.300/";
    movie.thumbnailBytes = 8000;
    stitchtest::build(movie);
    const auto output = dir.path() / "out.mp4";
    const std::string remux = "ffmpeg -nostdin -v error -i '" + (dir.path() / "source.mp4").string() +
                              "' -map 0:v -map 0:a -c copy -y '" + output.string() + "'";
    ASSERT_EQ(std::system(remux.c_str()), 0);
    const auto before = stitchtest::decodeFrames(output);
    ASSERT_EQ(before.size(), 12u);

    uint64_t moovStart = 0;
    {
      MP4::Container written;
      ASSERT_TRUE(written.attach(output.wstring()));
      ASSERT_TRUE(written.isMdatFirst());
      moovStart = written.movie()->start();
    }
    const std::vector<char> media = fileBytes(output);
    const ino_t node = inode(output);

    Option option;
    option.source = (dir.path() / "source.mp4").wstring();
    option.output = output.wstring();
    testing::internal::CaptureStdout();
    const bool finished = finishMetadata(option, option.output, AccelSensorStreamEmbed(), static_cast<unsigned>(before.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished) << out;

    if (std::string(model) == "KESTO OMNIRA Ibis") {
      EXPECT_EQ(inode(output), node);
      const std::vector<char> edited = fileBytes(output);
      ASSERT_GT(edited.size(), moovStart);
      EXPECT_TRUE(std::equal(media.begin(), media.begin() + static_cast<std::ptrdiff_t>(moovStart), edited.begin()));
    }

    const auto after = stitchtest::decodeFrames(output);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].pixels, before[i].pixels) << "frame " << i;

    MP4::Container container;
    ASSERT_TRUE(container.attach(output.wstring()));
    const MP4::UUID* axis = nullptr;
    container.find("uuid", [&](const MP4::BOX& box) {
      const auto* uuid = dynamic_cast<const MP4::UUID*>(&box);
      if (uuid != nullptr && uuid->hasIdentifier(MP4::AXIS::_UUID)) axis = uuid;
      return axis == nullptr;
    });
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->data().size(), 32u + 16u * before.size());
  }
}

// Every layout the reader takes, in the source and in the output: moov first (as exiftool and
// "ffmpeg -movflags +faststart" write), media data first, an empty second media data box. The finished
// movie has every frame, the position, the XMP packet and the tilt stream (and the newest models' camera
// model).
TEST(MetadataFinish, EveryLayoutOfSourceAndOutput) {
  const struct {
    const char* name;
    bool sourceMoovFirst;  // the camera movie rearranged, every box kept (as exiftool writes it)
    const char* remux;     // ffmpeg's options for the stand-in output
    bool emptyMdat;        // an empty media data box appended to the source
  } layouts[] = {
      {"source moov first", true, "", false},
      {"source moov first, output moov first", true, "-movflags +faststart", false},
      {"output moov first", false, "-movflags +faststart", false},
      {"source with an empty second mdat", false, "", true},
      {"source moov first with an empty second mdat", true, "", true},
  };
  for (const char* model : {"KESTO OMNIRA Lark", "KESTO OMNIRA Ibis"}) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(model) + ", " + layout.name);
      testsupport::TempDir dir;
      const auto source = dir.path() / "source.mp4";
      camsynth::MovieSettings movie = stitchtest::smallMovie(source, model, 128, 0.4);
      movie.xyzText = "+35.5000+139.2500+012.300/";
      movie.thumbnailBytes = 8000;
      movie.xmp = true;
      stitchtest::build(movie);
      const auto output = dir.path() / "out.mp4";
      const std::string remux = "ffmpeg -nostdin -v error -i '" + source.string() + "' -map 0:v -map 0:a -c copy " +
                                layout.remux + " -y '" + output.string() + "'";
      ASSERT_EQ(std::system(remux.c_str()), 0);
      if (layout.sourceMoovFirst) {
        MP4::Container c;
        ASSERT_TRUE(c.attach(source.wstring()));
        ASSERT_TRUE(c.moovFirst());
      }
      if (layout.emptyMdat) {
        std::ofstream(source, std::ios::binary | std::ios::app).write("\0\0\0\x08mdat", 8);
      }
      const auto before = stitchtest::decodeFrames(output);
      ASSERT_EQ(before.size(), 12u);

      Option option;
      option.source = source.wstring();
      option.output = output.wstring();
      testing::internal::CaptureStdout();
      const bool finished =
          finishMetadata(option, option.output, AccelSensorStreamEmbed(), static_cast<unsigned>(before.size()));
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(finished) << out;

      const auto after = stitchtest::decodeFrames(output);
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].pixels, before[i].pixels) << "frame " << i;
      // The newest models' user data (model, maker note) is copied whole; the older ones' output gets
      // the position and the descriptions only.
      if (std::string(model) == "KESTO OMNIRA Ibis") {
        EXPECT_EQ(exiftool(output, "Model"), model);
      }
      EXPECT_NEAR(std::strtod(exiftool(output, "GPSLatitude").c_str(), nullptr), 35.5, 1e-4);
      EXPECT_EQ(exiftool(output, "XMP-GSpherical:ProjectionType"), "equirectangular");
      MP4::Container container;
      ASSERT_TRUE(container.attach(output.wstring()));
      EXPECT_NE(topLevelUuid(container, MP4::XMP::_UUID), nullptr);
      const MP4::UUID* axis = topLevelUuid(container, MP4::AXIS::_UUID);
      ASSERT_NE(axis, nullptr);
      EXPECT_EQ(axis->data().size(), 32u + 16u * before.size());
    }
  }
}
