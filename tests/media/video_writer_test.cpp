// GLTKVideoWriter: codec settings as the viewer relies on them, index placement, colour range, readiness
// and the failures that must leave no broken file behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "clip_builder.h"
#include "media/video_writer.h"
#include "probe_tool.h"

using clips::ClipPlan;
using testing::HasSubstr;

namespace {

struct CodecCase {
  const char* name;
  bool hevc;
  uint32_t pixelFormat;
  bool fullRange;
  const char* codecName;
  const char* codecTag;
  const char* profile;
  const char* colorRange;
};

class WriterCodecTest : public testing::TestWithParam<CodecCase> {};

TEST_P(WriterCodecTest, WritesTheCodecProfileTagAndRange) {
  const CodecCase& c = GetParam();
  clips::TempDir dir;
  ClipPlan plan;
  plan.hevc = c.hevc;
  plan.pixelFormat = c.pixelFormat;
  plan.fullRange = c.fullRange;
  plan.frames = 20;
  plan.keyFrameInterval = 6;
  const std::string path = dir.file("out.mp4");
  ASSERT_TRUE(clips::writeClip(path, plan));

  const std::string video = clips::ffprobe(
      "-select_streams v:0 -show_entries stream=codec_name,codec_tag_string,profile,width,height,color_range,"
      "avg_frame_rate,nb_frames -of default=nw=1",
      path);
  EXPECT_THAT(video, HasSubstr(std::string("codec_name=") + c.codecName));
  EXPECT_THAT(video, HasSubstr(std::string("codec_tag_string=") + c.codecTag));
  EXPECT_THAT(video, HasSubstr(std::string("profile=") + c.profile));
  EXPECT_THAT(video, HasSubstr(std::string("color_range=") + c.colorRange));
  EXPECT_THAT(video, HasSubstr("width=320\nheight=160"));
  EXPECT_THAT(video, HasSubstr("avg_frame_rate=30000/1001"));
  EXPECT_THAT(video, HasSubstr("nb_frames=20"));

  const std::string audio = clips::ffprobe(
      "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of default=nw=1", path);
  EXPECT_THAT(audio, HasSubstr("codec_name=aac\nsample_rate=48000\nchannels=2"));

  // The key-frame interval is the longest distance between key frames.
  const auto flags = clips::values(
      clips::ffprobe("-select_streams v:0 -show_entries packet=flags -of default=nw=1", path), "flags");
  ASSERT_EQ(flags.size(), 20u);
  int distance = 0, longest = 0;
  for (const std::string& f : flags) {
    distance = f[0] == 'K' ? 0 : distance + 1;
    longest = std::max(longest, distance);
  }
  EXPECT_EQ(flags[0][0], 'K');
  EXPECT_LT(longest, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, WriterCodecTest,
    testing::Values(
        CodecCase{"h264_bgra", false, PixelFormat::k32BGRA, false, "h264", "avc1", "Constrained Baseline", "tv"},
        CodecCase{"h264_nv12_full", false, PixelFormat::k420YpCbCr8BiPlanarFullRange, true, "h264", "avc1",
                  "Constrained Baseline", "pc"},
        CodecCase{"hevc_bgra", true, PixelFormat::k32BGRA, false, "hevc", "hvc1", "Main", "tv"},
        CodecCase{"hevc_nv12_full", true, PixelFormat::k420YpCbCr8BiPlanarFullRange, true, "hevc", "hvc1", "Main",
                  "pc"}),
    [](const testing::TestParamInfo<CodecCase>& p) { return std::string(p.param.name); });

TEST(VideoWriter, MovieIndexGoesFirstOnlyWhenAsked) {
  clips::TempDir dir;
  for (bool moovFirst : {true, false}) {
    const std::string path = dir.file(moovFirst ? "first.mp4" : "last.mp4");
    GLTKVideoWriter writer;
    writer.setMoovFirst(moovFirst);
    ASSERT_TRUE(writer.start(path, MediaTime::zero(), MediaSize{64, 32}, false, false));
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(writer.processFrame([&](const PixelBufferRef&) { return MediaTime::make(i, 30); }));
    }
    ASSERT_TRUE(writer.stop());
    const auto boxes = clips::topLevelBoxes(path);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_EQ(moov < mdat, moovFirst);
  }
}

TEST(VideoWriter, UnwritableFolderFailsInSetupWithTheSystemError) {
  clips::TempDir dir;
  const std::string locked = dir.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  GLTKVideoWriter writer;
  for (const auto& [path, code] : {std::pair{locked + "/out.mp4", geteuid() == 0 ? 0 : EACCES},
                                   std::pair{dir.file("missing/out.mp4"), ENOENT}}) {
    if (code == 0) continue;  // root writes anywhere
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.start(path, MediaTime::zero(), MediaSize{64, 32}, true, false));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "-[GLTKVideoWriter setupWriter:outputSize:hasAudio:encodeHEVC:]: open failed(" +
                       std::to_string(code) + ")\n");
    EXPECT_FALSE(writer.isReadyForMoreFrame());
    EXPECT_FALSE(writer.isReadyForMoreAudio());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(VideoWriter, AudioAheadMarkerIsANoOpOnlyWhileAudioIsAccepted) {
  clips::TempDir dir;
  GLTKVideoWriter writer;
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // not started
  ASSERT_TRUE(writer.start(dir.file("a.mp4"), MediaTime::zero(), MediaSize{64, 32}, true, false));
  EXPECT_TRUE(writer.isReadyForMoreAudio());
  EXPECT_TRUE(writer.processAudio(SampleBuffer::audioAheadMarker()));
  EXPECT_FALSE(writer.processAudio(nullptr));
  ASSERT_TRUE(writer.start(dir.file("b.mp4"), MediaTime::zero(), MediaSize{64, 32}, false, false));
  EXPECT_FALSE(writer.isReadyForMoreAudio());
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // no audio track
  EXPECT_TRUE(writer.stop());
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // finished
}

TEST(VideoWriter, RestartOrDropWhileWritingLeavesNoPartialFile) {
  clips::TempDir dir;
  const std::string first = dir.file("first.mp4");
  const std::string second = dir.file("second.mp4");
  {
    GLTKVideoWriter writer;
    ASSERT_TRUE(writer.start(first, MediaTime::zero(), MediaSize{64, 32}, false, false));
    ASSERT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::zero(); }));
    ASSERT_TRUE(writer.start(second, MediaTime::zero(), MediaSize{64, 32}, false, false));
    EXPECT_FALSE(std::filesystem::exists(first));
    ASSERT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::zero(); }));
  }
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST(VideoWriter, FailedFinishReturnsFalseAndRemovesTheFile) {
  clips::TempDir dir;
  const std::string path = dir.file("gone.mp4");
  GLTKVideoWriter writer;
  ASSERT_TRUE(writer.start(path, MediaTime::zero(), MediaSize{64, 32}, false, false));
  ASSERT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::zero(); }));
  // Moving the index to the front reopens the file by name; with the name gone the finish fails.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.stop());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("-[GLTKVideoWriter stop]: "));
  EXPECT_EQ(writer.status(), GLTKVideoWriter::kFailed);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(writer.stop());
}

TEST(VideoWriter, AppendsMustMoveForwardAndFramesBeforeTheStartAreLeftOut) {
  clips::TempDir dir;
  const std::string path = dir.file("t.mp4");
  GLTKVideoWriter writer;
  ASSERT_TRUE(writer.start(path, MediaTime::make(10, 1), MediaSize{64, 32}, false, false));
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(9, 1); }));  // dropped
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(300, 30); }));
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(301, 30); }));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(301, 30); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-[GLTKVideoWriter processFrame:]: Problem appending pixel buffer at time: 10.033\n");
  EXPECT_FALSE(writer.processFrame(GLTKVideoWriter::RenderBlock{}));
  EXPECT_FALSE(writer.processFrame(nullptr, MediaTime::make(302, 30)));
  ASSERT_TRUE(writer.stop());
  const auto times = clips::values(
      clips::ffprobe("-select_streams v:0 -show_entries packet=pts_time -of default=nw=1", path), "pts_time");
  ASSERT_EQ(times.size(), 2u);
  EXPECT_DOUBLE_EQ(std::stod(times[0]), 0.0);
  EXPECT_NEAR(std::stod(times[1]), 1.0 / 30, 1e-4);
}

TEST(VideoWriter, RenderBuffersComeFromThePoolInTheOutputFormat) {
  clips::TempDir dir;
  GLTKVideoWriter writer;
  writer.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(writer.allcateRenderBuffer(), nullptr);
  ASSERT_TRUE(writer.start(dir.file("p.mp4"), MediaTime::zero(), MediaSize{96, 48}, false, false));
  PixelBufferRef buffer = writer.allcateRenderBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->width(), 96);
  EXPECT_EQ(buffer->height(), 48);
  EXPECT_EQ(buffer->planeCount(), 2u);
  EXPECT_TRUE(buffer->isFullRange());
  EXPECT_EQ(buffer->heightOfPlane(1), 24);
  EXPECT_TRUE(writer.stop());
  EXPECT_EQ(writer.allcateRenderBuffer(), nullptr);
}

TEST(VideoWriter, RefusesSizesTheEncoderCannotTake) {
  clips::TempDir dir;
  GLTKVideoWriter writer;
  for (MediaSize size : {MediaSize{0, 0}, MediaSize{63, 32}, MediaSize{-2, 32}, MediaSize{1e9, 2}}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.start(dir.file("s.mp4"), MediaTime::zero(), size, false, false));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("AVAssetWriter#canAddInput(video) failed."));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.mp4")));
}

}  // namespace
