// The source probe on camsynth movies of every model, of both codecs, at two frame rates, and on a
// movie whose pictures cannot be decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "probe/tagscope.h"
#include "mp4/container.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/movie_builder.h"

namespace {

// A model name together with what the probe must derive from it: the version number and whether
// gyroscope data is reported.
struct MovieCase {
  const char* model;
  int version;
  bool gyro;
};

// One Tagscope serves every probe of a test, so values left over from an earlier movie would show.
// In EveryModel the gyro flag has to fall back to false when the unknown model follows Ibis.
class ProbeOnCamsynth : public testing::Test {
protected:
  // The settings are a copy, so the overrides here don't reach the caller's object. A failed build
  // is recorded but doesn't stop the test: the path is returned either way.
  std::wstring make(camsynth::MovieSettings movie, const std::string& name) {
    movie.output = (dir_.path() / name).string();
    movie.height = 64;
    movie.seconds = 1.0;
    movie.threads = 1;
    std::string error;
    EXPECT_TRUE(camsynth::buildMovie(movie, error)) << error;
    return dir_.wide(name);
  }
  // The return value carries the printed text, so the probe's own result goes out through the
  // reference.
  std::string probe(const std::wstring& path, bool& ok) {
    testing::internal::CaptureStdout();
    ok = scope_.probe(path);
    return testing::internal::GetCapturedStdout();
  }
  // Media bytes of the file, from its mdat box.
  static uint64_t mediaBytes(const std::wstring& path) {
    MP4::Container c;
    c.attach(path);
    // A box's size includes its header, which is taken off to leave the payload alone. Without an
    // mdat box the answer is 0.
    return c.mediaData() ? c.mediaData()->size() - c.mediaData()->headerSize() : 0;
  }
  testsupport::TempDir dir_;
  Tagscope scope_;
};

TEST_F(ProbeOnCamsynth, EveryModel) {
  const MovieCase cases[] = {
      {"KESTO OMNIRA Tern", 0x00001, false}, {"KESTO OMNIRA Lark", 0x10001, false},
      {"KESTO OMNIRA Wren", 0x11001, false}, {"KESTO OMNIRA Kite", 0x20001, true},
      {"KESTO OMNIRA Ibis", 0x30001, true},  {camsynth::kUnknownModel, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    camsynth::MovieSettings movie;
    movie.modelBox = c.model;
    movie.makerNote.model = c.model;
    movie.makerNote.quality = 1;
    const std::wstring path = make(movie, "m" + std::to_string(n++) + ".mov");
    bool ok = false;
    const std::string printed = probe(path, ok);
    char model[96];
    // The version is printed in hexadecimal without a prefix: 0x10001 appears as "10001", and the
    // unknown model as "0".
    std::snprintf(model, sizeof model, "source movie model: %s (%x)\n", c.model, c.version);
    EXPECT_EQ(printed, std::string(model) + "source movie panoramaImageType: 2\nH.264 detected.\n") << c.model;
    EXPECT_TRUE(ok) << c.model;
    EXPECT_EQ(scope_.cameraVersion, c.version) << c.model;
    EXPECT_EQ(scope_.hasGyroData, c.gyro) << c.model;
    EXPECT_EQ(scope_.codec, 1);
    EXPECT_EQ(scope_.width, 128);
    EXPECT_EQ(scope_.height, 64);
    EXPECT_NEAR(scope_.frameRate, 30.0f, 0.01f);
    EXPECT_EQ(scope_.makerNote.vQuality, 1);
    EXPECT_NEAR(scope_.duration, 1.0f, 0.05f);
    // The two tracks' rates account for every media byte.
    EXPECT_GT(scope_.videoBitRate, 0.0f);
    EXPECT_GT(scope_.audioBitRate, 0.0f);
    // Bits per second times seconds, divided by 8, gives bytes. One percent of slack is left for
    // rounding in the floats.
    EXPECT_NEAR((scope_.videoBitRate + scope_.audioBitRate) * scope_.duration / 8, static_cast<float>(mediaBytes(path)),
                mediaBytes(path) * 0.01);
    testing::internal::CaptureStdout();
    // A width of -1 makes the call use the width found by the probe. It also prints a line, which
    // is captured here and dropped.
    EXPECT_EQ(scope_.default_bitrate(-1, false), 8000000u);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(ProbeOnCamsynth, HevcAndFifteenFramesPerSecond) {
  camsynth::MovieSettings movie;
  movie.codec = camsynth::VideoCodec::HEVC;
  movie.frameRate = {15, 1};
  bool ok = false;
  const std::string printed = probe(make(movie, "hevc.mov"), ok);
  EXPECT_NE(printed.find("H.265/HEVC detected(hvc1).\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("H.264"), std::string::npos);
  EXPECT_TRUE(ok);
  EXPECT_EQ(scope_.codec, 2);
  EXPECT_NEAR(scope_.frameRate, 15.0f, 0.01f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(scope_.default_bitrate(-1, true), 3000000u);
  // The line shows the inputs of the choice: the probed width 128 stands in for the -1, next to
  // the probed rate and the maker note's quality.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "detect default bitrate: 128/15.00fps, videoQuality:0, hevc:1\n");
}

TEST_F(ProbeOnCamsynth, UndecodablePicturesGiveMinusOne) {
  camsynth::MovieSettings movie;
  const std::wstring path = make(movie, "broken.mov");
  // Spoil every media byte: the track is still there, but no picture comes out of it.
  {
    // The block ends the lives of the container and the file object before the probe opens the
    // same path.
    MP4::Container c;
    ASSERT_TRUE(c.attach(path));
    ASSERT_NE(c.mediaData(), nullptr);
    GLTK::FileIO file(path, 'a');
    ASSERT_TRUE(file.seek_set(c.mediaData()->payloadStart()));
    // The zeros cover exactly the payload, so no box changes its size or place and the tables in
    // moov can still be read.
    const std::vector<uint8_t> zeros(c.mediaData()->size() - c.mediaData()->headerSize(), 0);
    ASSERT_EQ(file.write(zeros.data(), zeros.size()), static_cast<int64_t>(zeros.size()));
  }
  // Starting from true makes sure that the false expected below was set by the probe.
  bool ok = true;
  probe(path, ok);
  EXPECT_FALSE(ok);
  // -1 marks a movie whose pictures gave no size. The frame rate and codec are still expected, as
  // they don't depend on a decoded picture.
  EXPECT_EQ(scope_.width, -1);
  EXPECT_EQ(scope_.height, -1);
  EXPECT_NEAR(scope_.frameRate, 30.0f, 0.01f);
  EXPECT_EQ(scope_.codec, 1) << "the box-tree fields are filled all the same";
}

}  // namespace
