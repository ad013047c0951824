// The finishing step on its own, on a stand-in for a stitched output (the camera movie's own tracks,
// remuxed by ffmpeg with the media data first, as the stitcher writes them): the metadata goes in
// without changing a single decoded frame, for both camera generations. For the newest one nothing
// before the output's moov is rewritten: the same file, the same media bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
