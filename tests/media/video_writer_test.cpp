// GLTKVideoWriter: codec settings as the viewer relies on them, index placement, colour range, readiness
// and the failures that must leave no broken file behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "clip_builder.h"
#include "media/video_writer.h"
#include "probe_tool.h"

using clips::ClipPlan;
using testing::HasSubstr;

namespace {

// One row of the codec test: what to set on the writer and what ffprobe must then report. The
// strings are compared with ffprobe's output, so they have to be spelled as it prints them.
struct CodecCase {
  const char* name;
  bool hevc;
  uint32_t pixelFormat;
  bool fullRange;
  const char* codecName;
  const char* codecTag;
  const char* profile;
  const char* colorRange;
  friend void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }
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
  // The distance is 0 at a key frame and grows by one for each packet after it. With an interval
  // of 6 and key frames at 0, 6, 12 and 18 it climbs to 5; a sixth packet in a row without a key
  // frame would bring it to 6 and fail the check.
  int distance = 0, longest = 0;
  for (const std::string& f : flags) {
    distance = f[0] == 'K' ? 0 : distance + 1;
    longest = std::max(longest, distance);
  }
  EXPECT_EQ(flags[0][0], 'K');
  EXPECT_LT(longest, 6);
}

// Here "tv" stands for limited and "pc" for full range. BGRA input is converted to limited range,
// while full-range NV12 stays full. HEVC has to carry the tag hvc1, because players on Apple
// platforms do not take hev1.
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

// An interval of 0 leaves the key frames to the encoder (its own default is far longer than a short
// clip), not one key frame per picture.
TEST(VideoWriter, KeyFrameIntervalZeroIsTheEncodersChoice) {
  // Handed to libavcodec as its group size, 0 would mean intra-only coding and 20 key frames. Just
  // the first picture may be one.
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    clips::TempDir dir;
    ClipPlan plan;
    plan.hevc = hevc;
    plan.frames = 20;
    plan.keyFrameInterval = 0;
    const std::string path = dir.file("out.mp4");
    ASSERT_TRUE(clips::writeClip(path, plan));
    const auto flags = clips::values(
        clips::ffprobe("-select_streams v:0 -show_entries packet=flags -of default=nw=1", path), "flags");
    ASSERT_EQ(flags.size(), 20u);
    EXPECT_EQ(std::count_if(flags.begin(), flags.end(), [](const std::string& f) { return f[0] == 'K'; }), 1);
  }
}

TEST(VideoWriter, MovieIndexGoesFirstOnlyWhenAsked) {
  clips::TempDir dir;
  for (bool moovFirst : {true, false}) {
    const std::string path = dir.file(moovFirst ? "first.mp4" : "last.mp4");
    GLTKVideoWriter writer;
    writer.setMoovFirst(moovFirst);
    ASSERT_TRUE(writer.start(path, MediaTime::zero(), MediaSize{64, 32}, false, false));
    for (int i = 0; i < 5; ++i) {
      // The block leaves the buffer unpainted and just returns the time, since this test looks at
      // the file layout alone.
      ASSERT_TRUE(writer.processFrame([&](const PixelBufferRef&) { return MediaTime::make(i, 30); }));
    }
    ASSERT_TRUE(writer.stop());
    const auto boxes = clips::topLevelBoxes(path);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    // Iterators of one vector compare by position, so this says which box comes first. The ASSERTs
    // before it matter: an end iterator compares as last, so an absent box could pass for one at
    // the end.
    EXPECT_EQ(moov < mdat, moovFirst);
  }
}

TEST(VideoWriter, UnwritableFolderFailsInSetupWithTheSystemError) {
  clips::TempDir dir;
  const std::string locked = dir.file("locked");
  // Mode 0500 lets the owner read and enter the folder but not create files in it, which gives
  // EACCES. Root is not bound by these bits, so for root that row gets the code 0 and is skipped.
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  GLTKVideoWriter writer;
  for (const auto& [path, code] : {std::pair{locked + "/out.mp4", geteuid() == 0 ? 0 : EACCES},
                                   std::pair{dir.file("missing/out.mp4"), ENOENT}}) {
    if (code == 0) continue;  // root writes anywhere
    testing::internal::CaptureStderr();
    // Sound is asked for, so the false from isReadyForMoreAudio below comes from the failed start
    // and not from a missing track. One writer serves both paths, so it must take a new start
    // after a failure.
    EXPECT_FALSE(writer.start(path, MediaTime::zero(), MediaSize{64, 32}, true, false));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "-[GLTKVideoWriter setupWriter:outputSize:hasAudio:encodeHEVC:]: open failed(" +
                       std::to_string(code) + ")\n");
    EXPECT_FALSE(writer.isReadyForMoreFrame());
    EXPECT_FALSE(writer.isReadyForMoreAudio());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// Walks one writer through its states: not started, writing with sound, writing without sound,
// finished. The marker succeeds where a real buffer could be appended, so a caller may pass it on
// without looking at it.
TEST(VideoWriter, AudioAheadMarkerIsANoOpOnlyWhileAudioIsAccepted) {
  clips::TempDir dir;
  GLTKVideoWriter writer;
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // not started
  ASSERT_TRUE(writer.start(dir.file("a.mp4"), MediaTime::zero(), MediaSize{64, 32}, true, false));
  EXPECT_TRUE(writer.isReadyForMoreAudio());
  EXPECT_TRUE(writer.processAudio(SampleBuffer::audioAheadMarker()));
  EXPECT_FALSE(writer.processAudio(nullptr));
  // Starting again without a stop gives up a.mp4 and replaces the whole setup, the sound track
  // included.
  ASSERT_TRUE(writer.start(dir.file("b.mp4"), MediaTime::zero(), MediaSize{64, 32}, false, false));
  EXPECT_FALSE(writer.isReadyForMoreAudio());
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // no audio track
  // Finishing succeeds although no picture was written.
  EXPECT_TRUE(writer.stop());
  EXPECT_FALSE(writer.processAudio(SampleBuffer::audioAheadMarker()));  // finished
}

TEST(VideoWriter, RestartOrDropWhileWritingLeavesNoPartialFile) {
  clips::TempDir dir;
  const std::string first = dir.file("first.mp4");
  const std::string second = dir.file("second.mp4");
  {
    // The inner scope ends the writer's life before the last check, so its destructor has to
    // remove the unfinished second file.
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
  // The finish must not have created the name anew. The failed state also lasts: a second stop
  // gives false as well.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(writer.stop());
}

TEST(VideoWriter, AppendsMustMoveForwardAndFramesBeforeTheStartAreLeftOut) {
  clips::TempDir dir;
  const std::string path = dir.file("t.mp4");
  GLTKVideoWriter writer;
  ASSERT_TRUE(writer.start(path, MediaTime::make(10, 1), MediaSize{64, 32}, false, false));
  // Returns true although nothing is written: a picture before the start of 10 s is no error, so a
  // caller's loop can go on.
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(9, 1); }));  // dropped
  // 300/30 s equals the start, which is itself included; this picture gets time 0 in the file.
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(300, 30); }));
  EXPECT_TRUE(writer.processFrame([](const PixelBufferRef&) { return MediaTime::make(301, 30); }));
  testing::internal::CaptureStderr();
  // The time equals the last one, so it is refused. The message gives 301/30 s as 10.033, on the
  // caller's timeline and not the file's. Refusals do not end the writing: stop still succeeds
  // below.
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

// Render buffers can be had from a successful start until stop; before and after that the call
// gives null. The pixel format has to be set before the start, which also fixes the size.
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
  // The sizes are empty, odd, negative and far too large. An odd width such as 63 cannot be halved
  // for 4:2:0 chroma.
  for (MediaSize size : {MediaSize{0, 0}, MediaSize{63, 32}, MediaSize{-2, 32}, MediaSize{1e9, 2}}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.start(dir.file("s.mp4"), MediaTime::zero(), size, false, false));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("AVAssetWriter#canAddInput(video) failed."));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.mp4")));
}


// A saturated colour: the matrices disagree about it by tens of levels, so any mix-up shows.
constexpr uint8_t kColour[3] = {220, 40, 70};

// Full-range YCbCr of kColour in the matrix with luma weights kr, kb.
void fullRangeYCbCr(double kr, double kb, uint8_t& y, uint8_t& cb, uint8_t& cr) {
  // The differences are scaled so that Cb and Cr fit a byte around 128, and they use the unrounded
  // luma. For (220, 40, 70) BT.601 gives a luma of 97.24 and so (97, 113, 216); BT.709 gives 80.43
  // and so (80, 122, 217).
  const double r = kColour[0], g = kColour[1], b = kColour[2];
  const double luma = kr * r + (1 - kr - kb) * g + kb * b;
  y = uint8_t(std::lround(luma));
  cb = uint8_t(std::lround((b - luma) / (2 * (1 - kb)) + 128));
  cr = uint8_t(std::lround((r - luma) / (2 * (1 - kr)) + 128));
}

void weightsOf(AVColorSpace matrix, double& kr, double& kb) {
  // Everything but BT.709 gets the BT.601 weights, which SMPTE 170M and BT.470BG share. A test
  // with a further matrix would need its weights added here.
  const bool hd = matrix == AVCOL_SPC_BT709;
  kr = hd ? 0.2126 : 0.299;
  kb = hd ? 0.0722 : 0.114;
}

// Fills a picture with kColour: as RGB, or as full-range YCbCr made with `matrix`.
void paintColour(const PixelBufferRef& buffer, AVColorSpace matrix) {
  if (buffer->pixelFormatType() == PixelFormat::k32BGRA) {
    for (int y = 0; y < buffer->height(); ++y) {
      // Rows are addressed through bytesPerRow, as they may be longer than the visible pixels. The
      // bytes in memory run blue, green, red, alpha, so kColour is read backwards.
      uint8_t* row = buffer->baseAddress() + size_t(y) * buffer->bytesPerRow();
      for (int x = 0; x < buffer->width(); ++x) {
        row[4 * x] = kColour[2];
        row[4 * x + 1] = kColour[1];
        row[4 * x + 2] = kColour[0];
        row[4 * x + 3] = 255;
      }
    }
    return;
  }
  ASSERT_EQ(buffer->pixelFormatType(), PixelFormat::k420YpCbCr8BiPlanarFullRange);
  double kr = 0, kb = 0;
  weightsOf(matrix, kr, kb);
  uint8_t y = 0, cb = 0, cr = 0;
  fullRangeYCbCr(kr, kb, y, cb, cr);
  for (int row = 0; row < buffer->heightOfPlane(0); ++row)
    std::memset(buffer->baseAddressOfPlane(0) + size_t(row) * buffer->bytesPerRowOfPlane(0), y, size_t(buffer->width()));
  for (int row = 0; row < buffer->heightOfPlane(1); ++row) {
    uint8_t* c = buffer->baseAddressOfPlane(1) + size_t(row) * buffer->bytesPerRowOfPlane(1);
    for (int x = 0; x < buffer->widthOfPlane(1); ++x) {
      c[2 * x] = cb;
      c[2 * x + 1] = cr;
    }
  }
}

void expectColour(const clips::RgbPicture& picture, const std::string& name) {
  ASSERT_FALSE(picture.pixels.empty()) << name;
  // One pixel is enough, as the picture is a flat colour. The tolerance of 4 absorbs coding and
  // rounding, and a mixed-up matrix is far outside it: BT.709 values (80, 122, 217) decoded as
  // BT.601 show red near 205 and green near 18 instead of 220 and 40.
  const uint8_t* centre = picture.at(picture.width / 2, picture.height / 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(centre[c]), int(kColour[c]), 4) << name << " channel " << c;
}

// The strings are what the file must say, which is more than the writer is told when parts of
// colour are left unspecified.
struct ColourCase {
  const char* name;
  bool hevc;
  uint32_t pixelFormat;
  ColourDescription colour;  // set on the writer
  int height;                // width is twice the height
  const char* vui;           // matrix/primaries/transfer/full-range as the parameter sets carry them
  const char* colorSpace;    // as ffprobe names them
  const char* colorPrimaries;
  const char* colorTransfer;
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class WriterColourTest : public testing::TestWithParam<ColourCase> {};

// The stream says how its values become colours, and the values are made so: a player decoding the
// output with its own tags shows the colour that was written.
TEST_P(WriterColourTest, ParameterSetsDescribeTheColoursThePicturesHold) {
  const ColourCase& c = GetParam();
  clips::TempDir dir;
  const std::string path = dir.file("colour.mp4");
  GLTKVideoWriter writer;
  writer.setPixelFormatType(c.pixelFormat);
  writer.setColourDescription(c.colour);
  ASSERT_TRUE(writer.start(path, MediaTime::zero(), MediaSize{2.0 * c.height, double(c.height)}, false, c.hevc));
  // Fills the unspecified parts for this height, which yields the matrix the writer is expected to
  // use. The untagged 720-line case is therefore painted as BT.709 and the untagged 80-line case
  // as BT.601.
  const AVColorSpace matrix = c.colour.resolved(c.height).matrix;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writer.processFrame([&](const PixelBufferRef& buffer) {
      paintColour(buffer, matrix);  // render buffers say nothing of their matrix: they hold the output's
      return MediaTime::make(i, 30);
    }));
  }
  ASSERT_TRUE(writer.stop());

  // Three checks on one file: the numbers in the parameter set, the names ffprobe reports, and the
  // colour after decoding. Right tags on wrongly converted values pass the first two and fail the
  // last.
  EXPECT_EQ(clips::vuiColour(path), c.vui);
  const std::string video = clips::ffprobe(
      "-select_streams v:0 -show_entries stream=color_space,color_primaries,color_transfer -of default=nw=1", path);
  EXPECT_THAT(video, HasSubstr(std::string("color_space=") + c.colorSpace));
  EXPECT_THAT(video, HasSubstr(std::string("color_primaries=") + c.colorPrimaries));
  EXPECT_THAT(video, HasSubstr(std::string("color_transfer=") + c.colorTransfer));
  expectColour(clips::firstPictureRgb(path), c.name);
}

constexpr uint32_t kBGRA = PixelFormat::k32BGRA;
constexpr uint32_t k420f = PixelFormat::k420YpCbCr8BiPlanarFullRange;
const ColourDescription kUntagged{};
const ColourDescription kMatrixOnly{AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED};

// The last vui digit is 1 for full-range 420f input and 0 for BGRA, which is written in limited
// range. In the matrix-only row, 5/5/6/0, the primaries follow the matrix and the transfer becomes
// SMPTE 170M.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WriterColourTest,
    testing::Values(
        ColourCase{"h264_bgra_bt601", false, kBGRA, ColourDescription::bt601(), 80, "6/6/6/0", "smpte170m",
                   "smpte170m", "smpte170m"},
        ColourCase{"hevc_bgra_bt601", true, kBGRA, ColourDescription::bt601(), 80, "6/6/6/0", "smpte170m",
                   "smpte170m", "smpte170m"},
        ColourCase{"h264_420f_bt601", false, k420f, ColourDescription::bt601(), 80, "6/6/6/1", "smpte170m",
                   "smpte170m", "smpte170m"},
        ColourCase{"hevc_420f_bt709", true, k420f, ColourDescription::bt709(), 80, "1/1/1/1", "bt709", "bt709",
                   "bt709"},
        // Nothing said: what a player assumes for the size, written out so that a resized output keeps it.
        ColourCase{"h264_420f_untagged_sd", false, k420f, kUntagged, 80, "6/6/6/1", "smpte170m", "smpte170m",
                   "smpte170m"},
        ColourCase{"hevc_bgra_untagged_hd", true, kBGRA, kUntagged, 720, "1/1/1/0", "bt709", "bt709", "bt709"},
        ColourCase{"h264_bgra_matrix_only", false, kBGRA, kMatrixOnly, 80, "5/5/6/0", "bt470bg", "bt470bg",
                   "smpte170m"}),
    [](const testing::TestParamInfo<ColourCase>& p) { return std::string(p.param.name); });

// A YCbCr picture that says it holds another matrix than the output's is converted, not passed through.
TEST(VideoWriter, YCbCrPicturesOfAnotherMatrixAreConverted) {
  for (bool hevc : {false, true}) {
    clips::TempDir dir;
    const std::string path = dir.file("converted.mp4");
    GLTKVideoWriter writer;
    writer.setPixelFormatType(k420f);
    writer.setColourDescription(ColourDescription::bt709());
    ASSERT_TRUE(writer.start(path, MediaTime::zero(), MediaSize{160, 80}, false, hevc));
    // This picture does not come from the writer's pool and is painted with the BT.601 values (97,
    // 113, 216). The output is BT.709, so the writer has to turn them into about (80, 122, 217);
    // passed through unchanged, red would show near 236 and green near 59.
    PixelBufferRef picture = PixelBuffer::create(160, 80, k420f);
    ASSERT_TRUE(picture);
    paintColour(picture, AVCOL_SPC_SMPTE170M);
    // The tag tells the writer which matrix the values hold. Without it nothing would set them
    // apart from values already in the output's matrix.
    ColourDescription::bt601().tag(picture->frame());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.processFrame(picture, MediaTime::make(i, 30)));
    ASSERT_TRUE(writer.stop());
    EXPECT_EQ(clips::vuiColour(path), "1/1/1/1");
    expectColour(clips::firstPictureRgb(path), hevc ? "hevc" : "h264");
  }
}

}  // namespace
