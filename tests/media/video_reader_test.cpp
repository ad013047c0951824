// GLTKVideoReader: description, pictures and their times, scaling and colour range, audio order and the
// look-ahead limit, time ranges, status names, and bad input of every kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "clip_builder.h"
#include "media/video_reader.h"
#include "probe_tool.h"

using clips::ClipPlan;
using testing::HasSubstr;

namespace {

// Clips shared by the tests of this file, made once.
class ReaderClips : public testing::Test {
protected:
  // GoogleTest runs this once, before the first test of the suite, so each clip is encoded a
  // single time and then shared. An ASSERT that fails here returns from this function and leaves
  // the later clips unwritten.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<clips::TempDir>();
    ClipPlan withAudio;  // 29.97 fps, 2 s, stereo 48 kHz, H.264 from limited-range NV12
    withAudio.frames = 60;
    withAudio.pixelFormat = PixelFormat::k420YpCbCr8BiPlanarVideoRange;
    ASSERT_TRUE(clips::writeClip(path("audio.mp4"), withAudio));
    // 20 frames at 15 per second make 1.333 s. An audioRate of 0 leaves the clip without a sound
    // track.
    ClipPlan hevc15;  // 15 fps, HEVC, no sound
    hevc15.frameRateNum = 15;
    hevc15.frameRateDen = 1;
    hevc15.frames = 20;
    hevc15.audioRate = 0;
    hevc15.hevc = true;
    ASSERT_TRUE(clips::writeClip(path("hevc15.mp4"), hevc15));
    // The ten pictures last 0.334 s and the sound 2.334 s, so about two seconds of sound remain
    // once the pictures have run out.
    ClipPlan longSound;  // sound 2 s longer than the pictures
    longSound.frames = 10;
    longSound.audioRate = 32000;
    longSound.audioChannels = 1;
    longSound.audioSeconds = 10 * 1001.0 / 30000 + 2.0;
    ASSERT_TRUE(clips::writeClip(path("longsound.mp4"), longSound));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string path(const std::string& name) { return dir_->file(name); }

  static std::unique_ptr<clips::TempDir> dir_;
};
std::unique_ptr<clips::TempDir> ReaderClips::dir_;

struct Frame {
  MediaTime time;
  int marker;  // mean luma (or grey) of the marker block
  int white;   // level of the white bar
  int black;   // level of the black bar
  int width;
  int height;
};

// Reads the grey levels at fixed spots: the marker half, the white bar, the black bar.
Frame measure(const PixelBufferRef& image, MediaTime time) {
  // BGRA stores green at byte 1 of each four, and in a grey pixel green equals the other colour
  // channels, so one byte gives the level. For the two-plane formats the luma plane gives it
  // directly. Rows are found through the buffer's own row length, because rows may be padded.
  auto level = [&](int x, int y) -> int {
    if (image->pixelFormatType() == PixelFormat::k32BGRA)
      return image->baseAddress()[static_cast<size_t>(y) * image->bytesPerRow() + 4 * x + 1];
    return image->baseAddressOfPlane(0)[static_cast<size_t>(y) * image->bytesPerRowOfPlane(0) + x];
  };
  // The spots are fractions of the size, so they hit the same parts after scaling: x = 80, 180 and
  // 220 on row 80 at 320 x 160, and x = 40, 90 and 110 on row 40 at 160 x 80.
  const int w = image->width(), h = image->height();
  return Frame{time, level(w / 4, h / 2), level(w / 2 + w / 16, h / 2), level(w / 2 + w / 8 + w / 16, h / 2), w, h};
}

// Loads pictures until loadNextFrame returns false. That happens at the end as well as after stop
// or a failed start, so callers check the number of frames or the status to tell these apart.
std::vector<Frame> readAllFrames(GLTKVideoReader& reader) {
  std::vector<Frame> frames;
  while (reader.loadNextFrame([&](const PixelBufferRef& image, MediaTime t) { frames.push_back(measure(image, t)); })) {
  }
  return frames;
}

struct Audio {
  std::vector<MediaTime> times;
  std::vector<size_t> counts;
  bool contiguous = true;
  int64_t total = 0;
  int markers = 0;
};

// Collects sound until loadNextAudio returns false or a marker arrives. To get the whole track,
// read the pictures first.
Audio drainAudio(GLTKVideoReader& reader, float limit) {
  Audio audio;
  // Without a sound track loadNextAudio returns true and leaves the block uncalled, so the loop
  // below would not end.
  if (!reader.hasAudioTrack()) return audio;
  while (reader.loadNextAudio(limit, [&](const SampleBufferRef& buffer, MediaTime t) {
    if (isAudioAheadMarker(buffer)) {
      ++audio.markers;
      return;
    }
    // A buffer should start where the one before it ended: that one's start plus its frame count
    // in ticks of the timescale. A buffer at 48000/48000 with 1024 frames must be followed by one
    // at 49024/48000. This holds as long as the timescale equals the sample rate.
    if (!audio.times.empty() && !(audio.times.back() + MediaTime::make(int64_t(audio.counts.back()), t.timescale) == t))
      audio.contiguous = false;
    audio.times.push_back(t);
    audio.counts.push_back(buffer->frameCount());
    audio.total += int64_t(buffer->frameCount());
  })) {
    // A marker comes with a return of true, and further calls bring another marker while the
    // pictures stand still, so waiting for false could loop without end.
    if (audio.markers > 0) break;
  }
  return audio;
}

TEST_F(ReaderClips, DescribesSizeDurationRateAndAudioRate) {
  struct Case {
    const char* file;
    float rate;
    double seconds;
    float audioRate;
  };
  for (const Case& c : {Case{"audio.mp4", 29.97f, 2.002, 48000}, Case{"hevc15.mp4", 15, 1.333, 0}}) {
    SCOPED_TRACE(c.file);
    GLTKVideoReader reader;
    MediaSize size{-1, -1};
    MediaTime duration;
    float rate = 0;
    ASSERT_TRUE(reader.describeSource(path(c.file), size, duration, rate));
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 160);
    EXPECT_NEAR(rate, c.rate, 0.01);
    EXPECT_NEAR(duration.seconds(), c.seconds, 0.03);
    EXPECT_EQ(reader.audioSampleRate(), c.audioRate);
    EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kUnknown);
  }
}

TEST_F(ReaderClips, DeliversEveryPictureOnceInOrderWithItsTime) {
  struct Case {
    const char* file;
    int frames;
    int64_t tickNum;  // frame i is at i * tickNum / tickDen seconds
    int64_t tickDen;
  };
  // Times are compared as exact fractions, without rounding through floating point: picture 30 of
  // the first clip must be at 30030/30000 s.
  for (const Case& c : {Case{"audio.mp4", 60, 1001, 30000}, Case{"hevc15.mp4", 20, 1, 15}}) {
    for (uint32_t format : {PixelFormat::k32BGRA, PixelFormat::k420YpCbCr8BiPlanarFullRange}) {
      SCOPED_TRACE(std::string(c.file) + (format == PixelFormat::k32BGRA ? " BGRA" : " 420f"));
      GLTKVideoReader reader;
      reader.setPixelFormatType(format);
      ASSERT_TRUE(reader.start(path(c.file), MediaSize{320, 160}));
      EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kReading);
      const std::vector<Frame> frames = readAllFrames(reader);
      ASSERT_EQ(frames.size(), size_t(c.frames));
      for (int i = 0; i < c.frames; ++i) {
        EXPECT_EQ(frames[i].time, MediaTime::make(i * c.tickNum, int32_t(c.tickDen))) << i;
        EXPECT_NEAR(frames[i].marker, clips::markerLevel(i), 4) << i;
        // Limited-range sources come out at full range: black is 0 and white 255.
        EXPECT_GE(frames[i].white, 250) << i;
        EXPECT_LE(frames[i].black, 5) << i;
      }
      EXPECT_FALSE(reader.loadNextFrame(nullptr));
      // The status turns to completed only when the sound has been read to its end too. For the
      // clip without sound this call returns at once.
      drainAudio(reader, 1.0f);
      EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kCompleted);
      EXPECT_EQ(reader.mediaStatusWithNSString(), "Completed");
      reader.stop();
    }
  }
}

TEST_F(ReaderClips, ScalesToThePlaySize) {
  GLTKVideoReader reader;
  ASSERT_TRUE(reader.start(path("hevc15.mp4"), MediaSize{160, 80}));
  const std::vector<Frame> frames = readAllFrames(reader);
  ASSERT_EQ(frames.size(), 20u);
  EXPECT_EQ(frames[0].width, 160);
  EXPECT_EQ(frames[0].height, 80);
  EXPECT_NEAR(frames[7].marker, clips::markerLevel(7), 4);
}

TEST_F(ReaderClips, WithoutSoundAudioLoadsSucceedWithoutCallingTheBlock) {
  GLTKVideoReader reader;
  ASSERT_TRUE(reader.start(path("hevc15.mp4"), MediaSize{320, 160}));
  EXPECT_FALSE(reader.hasAudioTrack());
  bool called = false;
  EXPECT_TRUE(reader.loadNextAudio(1.0f, [&](const SampleBufferRef&, MediaTime) { called = true; }));
  EXPECT_FALSE(called);
}

TEST_F(ReaderClips, AudioComesMixedContiguousAndCompleteAtTheAskedRate) {
  for (int channels : {1, 2}) {
    GLTKVideoReader reader;
    reader.setAudioSampleRate(32000);
    reader.setAudioNumberOfChannels(channels);
    ASSERT_TRUE(reader.start(path("audio.mp4"), MediaSize{320, 160}));
    ASSERT_TRUE(reader.hasAudioTrack());
    // The buffers are kept past their callbacks and examined after the read, so a reader that
    // reused their memory would be caught.
    std::vector<SampleBufferRef> kept;
    // With all pictures read first, the 1 s look-ahead does not hold the sound back, which is why
    // no marker may appear below.
    readAllFrames(reader);
    while (reader.loadNextAudio(1.0f, [&](const SampleBufferRef& b, MediaTime) { kept.push_back(b); })) {
    }
    ASSERT_FALSE(kept.empty());
    // Counts the sample frames seen so far. Each buffer must start exactly there at 32000 ticks a
    // second, so a gap, an overlap or rounding that adds up shows.
    int64_t next = 0;
    double energy = 0;
    for (const SampleBufferRef& b : kept) {
      ASSERT_FALSE(isAudioAheadMarker(b));
      EXPECT_EQ(b->channels(), channels);
      EXPECT_EQ(b->sampleRate(), 32000);
      EXPECT_EQ(b->presentationTime(), MediaTime::make(next, 32000));
      next += int64_t(b->frameCount());
      for (size_t k = 0; k < b->sampleCount(); ++k) energy += double(b->samples()[k]) * b->samples()[k];
    }
    // 2.002 s of sound (give or take the encoder's padding) with the tone's level (8000 peak, RMS ~5657).
    EXPECT_NEAR(double(next) / 32000, 2.002, 0.05);
    // A sine with a peak of 8000 has an RMS of 8000 / √2 ≈ 5657. The energy adds up the samples of
    // all channels, hence the division by next * channels. Mixing down to one channel must keep
    // this level too.
    EXPECT_NEAR(std::sqrt(energy / double(next * channels)), 5657, 600);
    EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kCompleted);
  }
}

TEST_F(ReaderClips, AudioStopsAtThePrecedingLimitWithTheMarker) {
  GLTKVideoReader reader;
  ASSERT_TRUE(reader.start(path("audio.mp4"), MediaSize{320, 160}));
  std::vector<MediaTime> delivered;
  MediaTime markerTime;
  int markers = 0;
  for (int i = 0; i < 100 && markers == 0; ++i) {
    ASSERT_TRUE(reader.loadNextAudio(1.0f, [&](const SampleBufferRef& b, MediaTime t) {
      if (isAudioAheadMarker(b)) {
        ++markers;
        markerTime = t;
      } else {
        delivered.push_back(t);
      }
    }));
  }
  ASSERT_EQ(markers, 1);
  ASSERT_FALSE(delivered.empty());
  // Reading stopped with the first buffer more than 1 s ahead of the (not yet read) pictures.
  EXPECT_GT(delivered.back().seconds(), 1.0);
  // The buffer that crosses the limit is still delivered, so just the last one may start beyond
  // 1.0 s, and the marker repeats its time.
  EXPECT_LE(delivered[delivered.size() - 2].seconds(), 1.0);
  EXPECT_EQ(markerTime, delivered.back());
  EXPECT_EQ(reader.currentAudioTime(), delivered.back());
  // One picture later the audio may go on.
  ASSERT_TRUE(reader.loadNextFrame(nullptr));
  markers = 0;
  // The picture just read is the first, at time 0, so the sound is still more than 1 s ahead. The
  // call therefore succeeds with another marker. The bool adds 1 or 0 to the count.
  ASSERT_TRUE(reader.loadNextAudio(1.0f, [&](const SampleBufferRef& b, MediaTime) { markers += isAudioAheadMarker(b); }));
  EXPECT_EQ(markers, 1);  // 1.0 s + one frame is still less than the lead
}

TEST_F(ReaderClips, SoundLongerThanThePicturesIsReadToItsEnd) {
  GLTKVideoReader reader;
  reader.setAudioSampleRate(32000);
  reader.setAudioNumberOfChannels(1);
  ASSERT_TRUE(reader.start(path("longsound.mp4"), MediaSize{320, 160}));
  int64_t total = 0;
  int markers = 0;
  // The pass limit keeps a stuck reader from hanging the test. With a look-ahead of 0, sound that
  // gets ahead of the pictures brings a marker, so both tracks advance in turn. Once the pictures
  // have run out the limit must stop holding the sound back, or the last two seconds would not be
  // read.
  for (int pass = 0; pass < 1000 && reader.mediaStatus() == GLTKVideoReader::kReading; ++pass) {
    reader.loadNextAudio(0.0f, [&](const SampleBufferRef& b, MediaTime) {
      if (isAudioAheadMarker(b))
        ++markers;
      else
        total += int64_t(b->frameCount());
    });
    reader.loadNextFrame(nullptr);
  }
  EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kCompleted);
  EXPECT_GT(markers, 0);
  EXPECT_NEAR(double(total) / 32000, 10 * 1001.0 / 30000 + 2.0, 0.05);
}

TEST_F(ReaderClips, ReadsOnlyTheTimeRange) {
  GLTKVideoReader reader;
  // At 48000 ticks a second the range starts at sample 48000 and its half second is 24000 samples,
  // so the checks below can be exact.
  reader.setAudioSampleRate(48000);
  ASSERT_TRUE(reader.start(path("audio.mp4"), MediaSize{320, 160},
                           MediaTimeRange::make(MediaTime::make(1, 1), MediaTime::make(1, 2))));
  const std::vector<Frame> frames = readAllFrames(reader);
  // Frames 30 (1.001 s) to 44 (1.468 s); frame 45 is at 1.5015 s.
  ASSERT_EQ(frames.size(), 15u);
  for (size_t k = 0; k < frames.size(); ++k) {
    // Picture 29 at 0.968 s falls before the range. Times stay on the file's own timeline and are
    // not shifted to begin at 0.
    const int i = int(k) + 30;
    EXPECT_EQ(frames[k].time, MediaTime::make(i * 1001, 30000));
    EXPECT_NEAR(frames[k].marker, clips::markerLevel(i), 4);
  }
  const Audio audio = drainAudio(reader, 1.0f);
  ASSERT_FALSE(audio.times.empty());
  EXPECT_EQ(audio.times.front(), MediaTime::make(48000, 48000));
  EXPECT_TRUE(audio.contiguous);
  // 24000 is not a multiple of AAC's 1024 samples per packet, so whole packets cannot give this
  // total: the reader has to cut to the sample at the edges of the range.
  EXPECT_EQ(audio.total, 24000);
  EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kCompleted);
}

TEST_F(ReaderClips, StopCancelsAndTheReaderStartsAgain) {
  GLTKVideoReader reader;
  ASSERT_TRUE(reader.start(path("hevc15.mp4"), MediaSize{320, 160}));
  ASSERT_TRUE(reader.loadNextFrame(nullptr));
  reader.stop();
  EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kCancelled);
  EXPECT_FALSE(reader.loadNextFrame(nullptr));
  ASSERT_TRUE(reader.start(path("hevc15.mp4"), MediaSize{320, 160}));
  EXPECT_EQ(readAllFrames(reader).size(), 20u);
}

TEST(VideoReaderStatus, NamesEveryStatus) {
  // The statuses are given as bare numbers, so renumbering them fails here. A number without a
  // name keeps its value in the text.
  const std::vector<std::pair<int, std::string>> names = {
      {0, "Unknown"}, {1, "Reading"}, {2, "Completed"}, {3, "Failed"}, {4, "Cancelled"}, {7, "<<unknown:7>"},
      {-1, "<<unknown:-1>"}};
  for (const auto& [status, name] : names) EXPECT_EQ(GLTKVideoReader::mediaStatusName(status), name);
}

// Bad input: each kind gives its result and message, never a crash or a hang.
class ReaderBadInput : public testing::Test {
protected:
  clips::TempDir dir_;

  std::string writeBytes(const std::string& name, const std::string& bytes) {
    const std::string p = dir_.file(name);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string readBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ReaderBadInput, FilesThatAreNotMoviesFailQuietlyInDescribeAndLoudlyInStart) {
  const std::vector<std::string> files = {writeBytes("text.mp4", "this is not a movie\n"), writeBytes("empty.mp4", ""),
                                          dir_.file("missing.mp4")};
  for (const std::string& p : files) {
    SCOPED_TRACE(p);
    GLTKVideoReader reader;
    MediaSize size{-1, -1};
    MediaTime duration;
    float rate = -1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.describeSource(p, size, duration, rate));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(size.width, -1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.start(p, MediaSize{320, 160}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "-[GLTKVideoReader start:playSize:timeRange:]: Failed to open " + p + ".\n");
    EXPECT_EQ(reader.mediaStatus(), GLTKVideoReader::kUnknown);
    EXPECT_FALSE(reader.loadNextFrame(nullptr));
  }
}

TEST_F(ReaderBadInput, MovieWithoutPictures) {
  const std::string p = dir_.file("sound.m4a");
  ASSERT_TRUE(clips::run("ffmpeg -v error -f lavfi -i sine=d=1 -c:a aac -f mp4 '" + p + "'"));
  GLTKVideoReader reader;
  MediaSize size{-1, -1};
  MediaTime duration;
  float rate = -1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.describeSource(p, size, duration, rate));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-[GLTKVideoReader describeSource:size:duration:nominalFrameRate:]: No video tracks found - " + p + "\n");
  // The duration is filled in although the call returned false, so false does not mean that all
  // arguments were left alone.
  EXPECT_NEAR(duration.seconds(), 1.0, 0.05);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.start(p, MediaSize{320, 160}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "-[GLTKVideoReader setupFrameReader]: No video tracks.\n");
}

TEST_F(ReaderBadInput, UndecodableVideoKeepsTheCallersSizeAndDoesNotStart) {
  ClipPlan plan;
  plan.frames = 5;
  plan.audioRate = 0;
  const std::string good = dir_.file("good.mp4");
  ASSERT_TRUE(clips::writeClip(good, plan));
  std::string bytes = readBytes(good);
  // Searching from stsd skips the same four letters among the brands at the head of the file,
  // where a change would not touch the track. If stsd is missing, both searches give npos and the
  // ASSERT stops the test.
  const size_t entry = bytes.find("avc1", bytes.find("stsd"));
  ASSERT_NE(entry, std::string::npos);
  // The replacement has the same length, so box sizes and sample offsets stay valid.
  bytes.replace(entry, 4, "zzzz");  // a sample entry no decoder knows
  const std::string p = writeBytes("undecodable.mp4", bytes);
  GLTKVideoReader reader;
  MediaSize size{-1, -1};
  MediaTime duration;
  float rate = 0;
  EXPECT_TRUE(reader.describeSource(p, size, duration, rate));
  // The track and its rate are still readable, so describing succeeds, but a return of true does
  // not promise a size.
  EXPECT_EQ(size.width, -1);
  EXPECT_EQ(size.height, -1);
  EXPECT_NEAR(rate, 29.97, 0.01);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.start(p, MediaSize{320, 160}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("-[GLTKVideoReader setupFrameReader]: "));
}

TEST_F(ReaderBadInput, TruncatedMovieEndsWithoutHangingOrInventingPictures) {
  ClipPlan plan;
  plan.frames = 60;
  const std::string good = dir_.file("whole.mp4");
  ASSERT_TRUE(clips::writeClip(good, plan));  // index first: a cut leaves the index whole
  const std::string bytes = readBytes(good);
  for (double keep : {0.5, 0.9}) {
    SCOPED_TRACE(keep);
    const std::string p = writeBytes("cut.mp4", bytes.substr(0, size_t(double(bytes.size()) * keep)));
    GLTKVideoReader reader;
    ASSERT_TRUE(reader.start(p, MediaSize{320, 160}));
    size_t frames = 0;
    // Both tracks are advanced in each pass, since sound or pictures left unread would keep the
    // status at kReading. The pass limit turns a hang into a failed check.
    for (int pass = 0; pass < 2000 && reader.mediaStatus() == GLTKVideoReader::kReading; ++pass) {
      frames += reader.loadNextFrame(nullptr) ? 1 : 0;
      reader.loadNextAudio(1.0f, nullptr);
    }
    EXPECT_LT(frames, 60u);
    EXPECT_THAT(reader.mediaStatus(), testing::AnyOf(GLTKVideoReader::kCompleted, GLTKVideoReader::kFailed));
  }
}


// Limited-range sources become full range by the exact mapping (16 → 0, 235 → 255 for luma, 16 … 240
// around 128 for chroma), value for value against the decoded planes.
TEST_F(ReaderClips, ExpandsLimitedRangeExactly) {
  const std::string raw = path("audio.yuv");
  ASSERT_TRUE(clips::run("ffmpeg -nostdin -v error -y -i '" + path("audio.mp4") + "' -frames:v 1 -f rawvideo '" + raw +
                         "'"));
  std::ifstream file(raw, std::ios::binary);
  const std::vector<uint8_t> planes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The raw picture is 51200 bytes of luma, then 12800 of Cb and 12800 of Cr, 76800 in all.
  // Another size would make the offsets below wrong.
  ASSERT_EQ(planes.size(), size_t(320 * 160 * 3 / 2));

  GLTKVideoReader reader;
  reader.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
  ASSERT_TRUE(reader.start(path("audio.mp4"), MediaSize{320, 160}));
  PixelBufferRef first;
  ASSERT_TRUE(reader.loadNextFrame([&](const PixelBufferRef& image, MediaTime) { first = image; }));
  ASSERT_TRUE(first && first->isFullRange());
  // Scales the distance from offset by 255/span, rounds, and adds 128 back for chroma, which is
  // recognised by its offset of 128. Luma 126 gives 110 * 255 / 219 = 128.08, so 128. Chroma 240
  // gives 127.5, rounded to 128, then 256 with the 128 added, which the clamp brings to 255;
  // chroma 16 gives -128 + 128 = 0.
  auto expand = [](int v, int offset, int span) {
    return std::clamp(int(std::lround(double(v - offset) * 255.0 / span)) + (offset == 128 ? 128 : 0), 0, 255);
  };
  int wrongLuma = 0, wrongChroma = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int got = first->baseAddressOfPlane(0)[size_t(y) * first->bytesPerRowOfPlane(0) + size_t(x)];
      wrongLuma += got != expand(planes[size_t(y) * 320 + size_t(x)], 16, 219);
    }
  }
  const uint8_t* cb = planes.data() + 320 * 160;
  const uint8_t* cr = cb + 160 * 80;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint8_t* c = first->baseAddressOfPlane(1) + size_t(y) * first->bytesPerRowOfPlane(1) + 2 * size_t(x);
      wrongChroma += c[0] != expand(cb[y * 160 + x], 128, 224);
      wrongChroma += c[1] != expand(cr[y * 160 + x], 128, 224);
    }
  }
  EXPECT_EQ(wrongLuma, 0);
  EXPECT_EQ(wrongChroma, 0);
}

// The reader reports the source's colour description (what decoding assumed where it says nothing) and
// tags the pictures it hands out with it.
TEST(VideoReaderColour, ReportsAndTagsTheSourcesDescription) {
  struct Case {
    const char* name;
    ColourDescription written;
    int height;
    ColourDescription expected;
  };
  // A missing primaries or transfer value follows from the matrix. With nothing said the height
  // decides: 80 lines give BT.601 and 720 lines BT.709.
  const Case cases[] = {
      {"bt601", ColourDescription::bt601(), 80, ColourDescription::bt601()},
      {"bt709", ColourDescription::bt709(), 80, ColourDescription::bt709()},
      {"bt470bg matrix only", {AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED}, 80,
       {AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M}},
      {"untagged sd", {}, 80, ColourDescription::bt601()},
      {"untagged hd", {}, 720, ColourDescription::bt709()},
  };
  clips::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipPlan plan;
    plan.width = 2 * c.height;
    plan.height = c.height;
    plan.frames = 2;
    plan.audioRate = 0;
    plan.colour = c.written;
    const std::string file = dir.file("clip.mp4");
    ASSERT_TRUE(clips::writeClip(file, plan));
    GLTKVideoReader reader;
    MediaSize size;
    MediaTime duration;
    float rate = 0;
    ASSERT_TRUE(reader.describeSource(file, size, duration, rate));
    EXPECT_EQ(reader.colourDescription(), c.expected);
    for (uint32_t format : {PixelFormat::k420YpCbCr8BiPlanarFullRange, PixelFormat::k32BGRA}) {
      GLTKVideoReader decoding;
      decoding.setPixelFormatType(format);
      ASSERT_TRUE(decoding.start(file, MediaSize{0, 0}));
      EXPECT_EQ(decoding.colourDescription(), c.expected);
      PixelBufferRef first;
      ASSERT_TRUE(decoding.loadNextFrame([&](const PixelBufferRef& image, MediaTime) { first = image; }));
      ASSERT_TRUE(first);
      const ColourDescription tags = ColourDescription::of(first->frame());
      // BGRA pictures hold RGB values, so their matrix tag says RGB. Converting the matrix leaves
      // primaries and transfer alone, so these two keep the source's values in both formats.
      EXPECT_EQ(tags.matrix, format == PixelFormat::k32BGRA ? AVCOL_SPC_RGB : c.expected.matrix);
      EXPECT_EQ(tags.primaries, c.expected.primaries);
      EXPECT_EQ(tags.transfer, c.expected.transfer);
    }
  }
}

}  // namespace
