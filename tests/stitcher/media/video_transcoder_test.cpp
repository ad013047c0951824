// GLTKVideoTranscoder: source description, the base pump, the render variant with its audio look-ahead,
// early stop, sources without sound, one run per transcoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <memory>
#include <vector>

#include "clip_builder.h"
#include "media/video_reader.h"
#include "probe_tool.h"
#include "stitcher/media/video_transcoder.h"
#include "tools/camsynth/movie_builder.h"

using clips::ClipPlan;
using testing::HasSubstr;

namespace {

// The source clips are made once for the whole suite and only read by the tests. What a test
// writes goes to outputs_, which belongs to that test's own fixture object, so results cannot leak
// from one test into another.
class TranscoderClips : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // Has to come first, because in() dereferences dir_ for the path of each clip.
    dir_ = std::make_unique<clips::TempDir>();
    ClipPlan sound;  // 29.97 fps, 1.5 s, stereo 48 kHz
    // 45 frames of 1001/30000 s last 1.5015 s, the duration that the tests below expect for both
    // picture and sound.
    sound.frames = 45;
    ASSERT_TRUE(clips::writeClip(in("sound.mp4"), sound));
    ClipPlan silent15;  // 15 fps, no sound
    silent15.frameRateNum = 15;
    silent15.frameRateDen = 1;
    silent15.frames = 20;
    silent15.audioRate = 0;
    ASSERT_TRUE(clips::writeClip(in("silent15.mp4"), silent15));
    // Busy pictures, so that an output at the default bit rate is a few megabytes.
    ASSERT_TRUE(clips::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x320:rate=30:duration=2 -f lavfi "
                           "-i sine=duration=2 -c:v libx264 -preset ultrafast -c:a aac '" + in("busy.mp4") + "'"));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string in(const std::string& name) { return dir_->file(name); }
  std::string out(const std::string& name) { return outputs_.file(name); }

  static std::unique_ptr<clips::TempDir> dir_;
  clips::TempDir outputs_;
};
std::unique_ptr<clips::TempDir> TranscoderClips::dir_;

// What a test can check about a written movie: markers holds one luma sample per picture, which
// identifies the source frame, and audioRms tells a tone from silence.
struct Output {
  int frames = 0;
  std::vector<int> markers;
  double audioSeconds = 0;
  double audioRms = 0;
  bool hasAudio = false;
};

// Reads a written movie back through the reader (mono 44.1 kHz sound).
Output readBack(const std::string& path) {
  Output o;
  GLTKVideoReader reader;
  // With one channel a sample frame is a single sample, so the count of frames summed below also
  // serves as the divisor for the energy of the samples.
  reader.setAudioNumberOfChannels(1);
  reader.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
  // A movie that cannot be opened gives zero frames, which the callers' frame counts then report.
  if (!reader.start(path, MediaSize{0, 0})) return o;
  o.hasAudio = reader.hasAudioTrack();
  int64_t samples = 0;
  double energy = 0;
  // The limit on passes ends the loop even if the reader never leaves its reading state, so a
  // fault shows as a failed count and not as a hanging test.
  for (int pass = 0; pass < 10000 && reader.mediaStatus() == GLTKVideoReader::kReading; ++pass) {
    reader.loadNextFrame([&](const PixelBufferRef& image, MediaTime) {
      ++o.frames;
      // The sample lies on the middle row, a quarter of the width in. Plane 0 holds one byte per
      // pixel in the format chosen above, so the column is also the byte offset.
      o.markers.push_back(image->baseAddressOfPlane(0)[size_t(image->height() / 2) * image->bytesPerRowOfPlane(0) +
                                                       size_t(image->width() / 4)]);
    });
    reader.loadNextAudio(1.0f, [&](const SampleBufferRef& b, MediaTime) {
      // The reader can hand out a marker instead of sound when the audio has run ahead of the
      // pictures. It must not count towards the duration or the level.
      if (isAudioAheadMarker(b)) return;
      samples += int64_t(b->frameCount());
      for (size_t k = 0; k < b->sampleCount(); ++k) energy += double(b->samples()[k]) * b->samples()[k];
    });
  }
  o.audioSeconds = double(samples) / reader.audioSampleRate();
  o.audioRms = samples ? std::sqrt(energy / double(samples)) : 0;
  return o;
}

// Both buffers need the same format, and the destination at least as many planes and rows as the
// source, since the loops take their limits from the source alone.
void copyPicture(const PixelBufferRef& from, const PixelBufferRef& to) {
  for (size_t p = 0; p < from->planeCount(); ++p) {
    for (int y = 0; y < from->heightOfPlane(p); ++y) {
      // Each buffer steps by its own row length because the padding may differ. Copying the
      // shorter of the two keeps the read and the write inside their rows.
      std::memcpy(to->baseAddressOfPlane(p) + size_t(y) * to->bytesPerRowOfPlane(p),
                  from->baseAddressOfPlane(p) + size_t(y) * from->bytesPerRowOfPlane(p),
                  std::min(from->bytesPerRowOfPlane(p), to->bytesPerRowOfPlane(p)));
    }
  }
}

TEST_F(TranscoderClips, AttachSourceDescribesTheMovie) {
  GLTKVideoTranscoder transcoder;
  // These are the defaults before a source is attached. The later tests rely on them, for example
  // for mono 44.1 kHz output from a stereo 48 kHz clip.
  EXPECT_EQ(transcoder.videoAverageBitRate(), 8192000u);
  EXPECT_EQ(transcoder.audioNumberOfChannels(), 1);
  EXPECT_EQ(transcoder.audioSampleRate(), 44100.0f);
  EXPECT_EQ(transcoder.audioProcessSampleRate(), 44100.0f);
  EXPECT_EQ(transcoder.keyFrameInterval(), 15);
  EXPECT_TRUE(transcoder.moovFirst());
  EXPECT_EQ(transcoder.pixelFormatType(), PixelFormat::k32BGRA);

  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  EXPECT_EQ(transcoder.sourceFrameSize().width, 320);
  EXPECT_EQ(transcoder.sourceFrameSize().height, 160);
  // The render and output sizes follow the source's 320 × 160 as long as the caller sets nothing
  // else.
  EXPECT_EQ(transcoder.renderFrameSize().width, 320);
  EXPECT_EQ(transcoder.outputFrameSize().height, 160);
  EXPECT_NEAR(transcoder.nominalFrameRate(), 29.97, 0.01);
  EXPECT_NEAR(transcoder.sourceDuration().seconds(), 1.5015, 0.03);
  EXPECT_EQ(transcoder.detectedAudioSampleRate(), 48000.0f);

  // Attaching a second source replaces the description of the first: the 48000 Hz found before
  // must not survive for a movie that has no sound.
  ASSERT_TRUE(transcoder.attachSource(in("silent15.mp4")));
  EXPECT_EQ(transcoder.detectedAudioSampleRate(), 0.0f);
  EXPECT_NEAR(transcoder.nominalFrameRate(), 15, 0.01);
}

TEST_F(TranscoderClips, AttachSourceRefusesAFileThatIsNotAMovie) {
  const std::string text = out("notes.mp4");
  ASSERT_TRUE(clips::run("echo hello > '" + text + "'"));
  GLTKVideoTranscoder transcoder;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(transcoder.attachSource(text));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-[GLTKVideoTranscoder attachSource:]: Failed to detect frameSize: " + text + "\n");
  // A failed attach leaves the description at zero, with no half-filled values from the file it
  // refused.
  EXPECT_EQ(transcoder.sourceFrameSize().width, 0);
  EXPECT_EQ(transcoder.nominalFrameRate(), 0);
}

TEST_F(TranscoderClips, BasePumpCopiesPicturesAndSoundAndServesOneRun) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  int finallyCalls = 0;
  // Without frame and audio callbacks the pump passes pictures and sound on to the writer by
  // itself. The last callback still runs, once.
  ASSERT_TRUE(transcoder.process(out("copy.mp4"), 1.0f, MediaTime::zero(), MediaTimeRange::invalid(), false, nullptr,
                                 nullptr, [&](GLTKVideoWriter&) { ++finallyCalls; }));
  EXPECT_EQ(finallyCalls, 1);
  // The reader and the writer exist only during the run, so a caller cannot keep using them
  // through the transcoder afterwards.
  EXPECT_EQ(transcoder.videoReader(), nullptr);
  EXPECT_EQ(transcoder.videoWriter(), nullptr);
  const Output o = readBack(out("copy.mp4"));
  EXPECT_EQ(o.frames, 45);
  // Matching each picture to the marker of its index catches dropped, repeated and reordered
  // frames, which the count alone would miss. The tolerance of 6 levels allows for lossy encoding.
  for (int i = 0; i < o.frames; ++i) EXPECT_NEAR(o.markers[size_t(i)], clips::markerLevel(i), 6) << i;
  ASSERT_TRUE(o.hasAudio);
  EXPECT_NEAR(o.audioSeconds, 1.5015, 0.06);
  EXPECT_THAT(clips::ffprobe("-select_streams a:0 -show_entries stream=channels,sample_rate -of default=nw=1",
                             out("copy.mp4")),
              HasSubstr("sample_rate=44100\nchannels=1"));
  // A transcoder serves one run.
  EXPECT_FALSE(transcoder.process(out("again.mp4"), 1.0f, MediaTime::zero(), MediaTimeRange::invalid(), false,
                                  nullptr, nullptr, nullptr));
  // The refusal has to come before the writer opens its output, or an empty file would be left at
  // the new path.
  EXPECT_FALSE(std::filesystem::exists(out("again.mp4")));
}

TEST_F(TranscoderClips, FrameCallbackReturningFalseStopsAtThatFrame) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  int calls = 0;
  int finallyCalls = 0;
  const bool ok = transcoder.process(
      out("ten.mp4"), 1.0f, MediaTime::zero(), MediaTimeRange::invalid(), false,
      [&](MediaTime t, const PixelBufferRef& image, GLTKVideoWriter& writer) {
        const int index = calls++;
        // Index 10 is turned down before it is written. That makes 11 calls but only the ten
        // pictures 0 to 9 in the movie.
        if (index == 10) return false;
        writer.processFrame(image, t);
        return true;
      },
      nullptr, [&](GLTKVideoWriter&) { ++finallyCalls; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 11);  // nothing after frame 10 was read
  // Stopping early makes process return false, yet the closing callback still runs and the movie
  // is still finished, so it can be read back below.
  EXPECT_EQ(finallyCalls, 1);
  const Output o = readBack(out("ten.mp4"));  // what was written is a finished movie
  EXPECT_EQ(o.frames, 10);
}

TEST_F(TranscoderClips, RenderVariantDrawsEachFrameAndSeesEachAudioBufferOnceWithItsSuccessor) {
  for (bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "HEVC" : "H.264");
    GLTKVideoTranscoder transcoder;
    ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
    transcoder.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
    // A processing rate that differs from both the source's 48000 and the output's 44100 shows
    // which rate the callback's buffers use: their times and frame counts are checked in units of
    // 1/32000 s.
    transcoder.setAudioProcessSampleRate(32000);
    std::vector<MediaTime> frameTimes;
    std::vector<SampleBufferRef> current, next;  // kept alive, so identities stay unique
    std::vector<MediaTime> audioTimes;
    int64_t samples = 0;
    bool contiguous = true;
    const std::string path = out(hevc ? "render.hevc.mp4" : "render.mp4");
    // A small limit makes the reader hold audio back often: the marker must never show up here.
    ASSERT_TRUE(transcoder.process(
        path, MediaTime::zero(), MediaTimeRange::invalid(), 0.02f, hevc,
        [&](MediaTime t, const PixelBufferRef& source, const PixelBufferRef& destination) {
          EXPECT_EQ(destination->pixelFormatType(), PixelFormat::k420YpCbCr8BiPlanarFullRange);
          // The destination arrives as an empty canvas for the callback to fill, so the markers
          // read back later prove that this copy is what was encoded.
          copyPicture(source, destination);
          frameTimes.push_back(t);
          return true;
        },
        [&](MediaTime t, const SampleBufferRef& cur, const SampleBufferRef& nxt) {
          // A fatal assertion returns from this lambda only, not from the test. It also needs a
          // function returning void, which the audio callback is and the frame callback is not.
          ASSERT_FALSE(isAudioAheadMarker(cur));
          ASSERT_FALSE(isAudioAheadMarker(nxt));
          // current.back() is still the previous buffer here, since the new one is added further
          // down. A buffer has to start where that one ended: after one at time 0 with 1024
          // frames, the next must come at 1024/32000 s.
          if (!audioTimes.empty() && !(audioTimes.back() + MediaTime::make(int64_t(current.back()->frameCount()),
                                                                            32000) == t))
            contiguous = false;
          current.push_back(cur);
          next.push_back(nxt);
          audioTimes.push_back(t);
          samples += int64_t(cur->frameCount());
          EXPECT_EQ(cur->presentationTime(), t);
        }));
    ASSERT_EQ(frameTimes.size(), 45u);
    ASSERT_GT(current.size(), 2u);
    // Compares the pointers and not the samples: the buffer shown as the successor must be the
    // same object that arrives as current in the next call. Changes made to it as look-ahead would
    // therefore still be there.
    for (size_t k = 0; k + 1 < current.size(); ++k) EXPECT_EQ(next[k], current[k + 1]) << k;
    // The final buffer has no successor and is delivered with null, so a callback must test its
    // third argument before using it.
    EXPECT_EQ(next.back(), nullptr);
    EXPECT_TRUE(contiguous);
    EXPECT_EQ(audioTimes.front(), MediaTime::make(0, 32000));
    EXPECT_NEAR(double(samples) / 32000, 1.5015, 0.06);

    const Output o = readBack(path);
    EXPECT_EQ(o.frames, 45);
    for (int i = 0; i < o.frames; ++i) EXPECT_NEAR(o.markers[size_t(i)], clips::markerLevel(i), 6) << i;
    EXPECT_NEAR(o.audioSeconds, 1.5015, 0.06);
    EXPECT_GT(o.audioRms, 3000);  // the tone, encoded once
    EXPECT_THAT(clips::ffprobe("-select_streams v:0 -show_entries stream=codec_tag_string,color_range -of "
                               "default=nw=1",
                               path),
                HasSubstr(hevc ? "codec_tag_string=hvc1\ncolor_range=pc" : "codec_tag_string=avc1\ncolor_range=pc"));
  }
}

TEST_F(TranscoderClips, AudioChangedInTheLookAheadCallbackIsWhatGetsEncoded) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  ASSERT_TRUE(transcoder.process(
      out("muted.mp4"), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, false,
      [](MediaTime, const PixelBufferRef& source, const PixelBufferRef& destination) {
        copyPicture(source, destination);
        return true;
      },
      [](MediaTime, const SampleBufferRef& cur, const SampleBufferRef&) {
        // Overwrites the samples in place. This works because the pump encodes a buffer only after
        // the callback has seen it, which is the rule that an audio filter in this position
        // depends on.
        std::memset(cur->samples(), 0, cur->sampleCount() * sizeof(int16_t));
      }));
  const Output o = readBack(out("muted.mp4"));
  EXPECT_NEAR(o.audioSeconds, 1.5015, 0.06);
  // The limit is above zero because lossy audio coding need not give back exact silence. The
  // untouched tone measures over 3000 in the test above.
  EXPECT_LT(o.audioRms, 10);
}

TEST_F(TranscoderClips, SourceWithoutSoundWritesNoAudioTrackAndCallsNoAudioCallback) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("silent15.mp4")));
  int audioCalls = 0;
  int frames = 0;
  ASSERT_TRUE(transcoder.process(
      out("silent.mp4"), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, false,
      [&](MediaTime, const PixelBufferRef& source, const PixelBufferRef& destination) {
        copyPicture(source, destination);
        ++frames;
        return true;
      },
      [&](MediaTime, const SampleBufferRef&, const SampleBufferRef&) { ++audioCalls; }));
  EXPECT_EQ(frames, 20);
  // The callback must not be called even with null buffers, and the output gets no empty audio
  // track, as the check of hasAudio below confirms.
  EXPECT_EQ(audioCalls, 0);
  const Output o = readBack(out("silent.mp4"));
  EXPECT_EQ(o.frames, 20);
  EXPECT_FALSE(o.hasAudio);
  // The output takes its frame rate from the source and not from a fixed default, which the 29.97
  // fps clip could hide more easily.
  EXPECT_THAT(clips::ffprobe("-select_streams v:0 -show_entries stream=avg_frame_rate -of default=nw=1",
                             out("silent.mp4")),
              HasSubstr("avg_frame_rate=15/1"));
}

TEST_F(TranscoderClips, TimeRangeWithMatchingStartTimeWritesThatPartFromZero) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  // The same value is the start of the range and the time subtracted from everything written, so
  // the part begins near zero and not half a second in.
  const MediaTime start = MediaTime::make(1, 2);
  ASSERT_TRUE(transcoder.process(out("part.mp4"), 1.0f, start,
                                 MediaTimeRange::make(start, MediaTime::make(1, 2)), false, nullptr, nullptr,
                                 nullptr));
  const Output o = readBack(out("part.mp4"));
  // Frames 15 (0.5005 s) to 29 (0.967 s).
  ASSERT_EQ(o.frames, 15);
  // Frame n lies at n * 1001/30000 s. Frame 14 at 0.467 s is before the range, and frame 30 at
  // 1.001 s is past its end at 1.0 s, which leaves frames 15 to 29.
  EXPECT_NEAR(o.markers[0], clips::markerLevel(15), 6);
  EXPECT_NEAR(o.audioSeconds, 0.5, 0.05);
  const auto firstPts = clips::values(
      clips::ffprobe("-select_streams v:0 -show_entries packet=pts_time -of default=nw=1", out("part.mp4")),
      "pts_time");
  ASSERT_FALSE(firstPts.empty());
  // Frame 15 lies at 0.5005 s, so subtracting 0.5 s leaves 0.0005 s. The first picture keeps its
  // distance from the start of the range and is not moved to exactly zero.
  EXPECT_NEAR(std::stod(firstPts[0]), 0.0005, 0.001);
}

TEST_F(TranscoderClips, WholeMovieVariantFlushesTheLookAheadBeforeTheCallersFinally) {
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
  std::vector<std::string> events;
  // The callbacks append to one list, so the list shows their order across audio and closing. A
  // null successor is logged as the last audio buffer.
  ASSERT_TRUE(transcoder.process2(
      out("whole.mp4"), 1.0f, false,
      [&](MediaTime t, const PixelBufferRef& image, GLTKVideoWriter& writer) { return writer.processFrame(image, t); },
      [&](MediaTime, const SampleBufferRef&, const SampleBufferRef& nxt) { events.push_back(nxt ? "audio" : "last"); },
      [&](GLTKVideoWriter& writer) {
        // The last audio buffer waits for a successor that never comes, so the pump has to deliver
        // it after reading ends but before this call. Otherwise the caller would close its own
        // work with sound still outstanding.
        events.push_back("finally");
        EXPECT_TRUE(writer.isReadyForMoreFrame());  // still open
      }));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2], "last");
  EXPECT_EQ(events.back(), "finally");
  EXPECT_EQ(readBack(out("whole.mp4")).frames, 45);
}

// Exits 0 when the run failed and left no file, 1 when it claimed success, 2 when it left a file.
[[noreturn]] void transcodeOntoAFullDisk(const std::string& source, const std::string& path) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit is 262144 bytes, well below the few megabytes this clip produces. With SIGXFSZ
  // ignored, a write beyond it fails with an error the writer can see, where the default action
  // would kill the process.
  const rlimit limit{256 * 1024, 256 * 1024};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  GLTKVideoTranscoder transcoder;
  // A separate code keeps a source that could not be attached from passing as the expected
  // failure, which exits with 0.
  if (!transcoder.attachSource(source)) std::_Exit(3);
  const bool ok =
      transcoder.process(path, 1.0f, MediaTime::zero(), MediaTimeRange::invalid(), false, nullptr, nullptr, nullptr);
  // Leaves at once without running exit handlers or static destructors, so the child does no
  // cleanup that belongs to the test program. The file is looked for only when the run reported
  // failure.
  std::_Exit(ok ? 1 : std::filesystem::exists(path) ? 2 : 0);
}

// A full disk, in a child process limited to a small file size: the pump must give up (not wait forever
// for a writer that can no longer take anything), report failure and leave no broken file.
TEST_F(TranscoderClips, WriterFailureDuringTheRunEndsItWithoutAFile) {
  // In this style the child starts the test program anew and runs up to the statement below, so it
  // does not inherit a copy of a process whose threads are gone. The clips are built and the path
  // is worked out again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = out("full.mp4");
  EXPECT_EXIT(transcodeOntoAFullDisk(in("busy.mp4"), path), testing::ExitedWithCode(0),
              "the output can no longer be written");
}

TEST_F(TranscoderClips, StartFailuresCallNothing) {
  int calls = 0;
  // Returns true whenever it is called, so a wrong call would not end the run early and would show
  // up in the count.
  auto frame = [&](MediaTime, const PixelBufferRef&, const PixelBufferRef&) { return ++calls > 0; };
  auto audio = [&](MediaTime, const SampleBufferRef&, const SampleBufferRef&) { ++calls; };
  {
    GLTKVideoTranscoder transcoder;
    ASSERT_TRUE(transcoder.attachSource(in("sound.mp4")));
    testing::internal::CaptureStderr();
    // The parent directory was never created, so the failure comes from opening the output while
    // the source is fine. The block below tests the opposite case.
    EXPECT_FALSE(transcoder.process(out("missing/out.mp4"), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, false,
                                    frame, audio));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("open failed(2)"));
  }
  {
    GLTKVideoTranscoder transcoder;  // never attached: no source to read
    testing::internal::CaptureStderr();
    EXPECT_FALSE(transcoder.process(out("x.mp4"), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, false, frame,
                                    audio));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Failed to open"));
  }
  // Both blocks add to the same counter, so this one check covers the frame and audio callbacks of
  // both failed starts.
  EXPECT_EQ(calls, 0);
}


// Pictures pass through the pump as the stitcher passes them (YCbCr values kept, or RGB made with the
// source's matrix); the output must say what the source says, so that a player decoding each with its own
// tags shows the same colours.
TEST_F(TranscoderClips, OutputShowsTheSourcesColours) {
  struct Case {
    const char* name;
    camsynth::ColourMatrix colour;
    uint32_t pixelFormat;
    bool hevc;
    const char* vui;  // matrix/primaries/transfer/full range
  };
  // The rows cross both matrices with both pixel formats and both codecs. The first three numbers
  // follow the source's matrix. The last follows the pixel format: 1 for the full-range YCbCr
  // buffers and 0 for BGRA.
  const Case cases[] = {
      {"bt601 420f h264", camsynth::ColourMatrix::BT601, PixelFormat::k420YpCbCr8BiPlanarFullRange, false, "6/6/6/1"},
      {"bt601 BGRA hevc", camsynth::ColourMatrix::BT601, PixelFormat::k32BGRA, true, "6/6/6/0"},
      {"bt709 420f hevc", camsynth::ColourMatrix::BT709, PixelFormat::k420YpCbCr8BiPlanarFullRange, true, "1/1/1/1"},
      {"bt709 BGRA h264", camsynth::ColourMatrix::BT709, PixelFormat::k32BGRA, false, "1/1/1/0"},
  };
  // Range is left out of this comparison with the source because it depends on the pixel format of
  // the buffers, as the expected values above show.
  const char* tags = "-select_streams v:0 -show_entries stream=color_space,color_primaries,color_transfer -of "
                     "default=nw=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camsynth::MovieSettings movie;
    movie.output = out("camera.mp4");
    movie.height = 160;
    movie.seconds = 0.3;
    movie.audioChannels = 0;
    movie.threads = 2;
    movie.colour = c.colour;
    std::string error;
    ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;

    GLTKVideoTranscoder transcoder;
    // Set before the source is attached here and after it in the render test, so the format has to
    // survive attachSource and still count when process starts.
    transcoder.setPixelFormatType(c.pixelFormat);
    ASSERT_TRUE(transcoder.attachSource(movie.output));
    const std::string output = out("colour.mp4");
    ASSERT_TRUE(transcoder.process(output, MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, c.hevc,
                                   [](MediaTime, const PixelBufferRef& source, const PixelBufferRef& destination) {
                                     copyPicture(source, destination);
                                     return true;
                                   },
                                   nullptr));
    // Reads the colour description from the video stream itself, while the next check compares
    // what ffprobe reports for the two files. Both have to agree for players to pick the same
    // matrix.
    EXPECT_EQ(clips::vuiColour(output), c.vui);
    EXPECT_EQ(clips::ffprobe(tags, output), clips::ffprobe(tags, movie.output));
    const clips::RgbPicture source = clips::firstPictureRgb(movie.output);
    const clips::RgbPicture stitched = clips::firstPictureRgb(output);
    const double difference = clips::meanDifference(source, stitched);
    // The mean alone could hide a strong error in a small area, and this share alone a slight
    // shift everywhere, so both are limited. The result is a fraction: 0.01 below means one per
    // cent.
    const double beyond = clips::shareDifferingBeyond(source, stitched, 6);
    std::printf("%s: mean difference %.2f, %.3f%% beyond 6 levels\n", c.name, difference, 100 * beyond);
    EXPECT_LT(difference, 1.5);
    EXPECT_LT(beyond, 0.01);
  }
}

// A source that says nothing keeps looking as it did: the output, made larger than the size below which
// players assume BT.601, says BT.601.
TEST_F(TranscoderClips, UntaggedSourceIsTaggedWithWhatItsDecodingAssumed) {
  // Checks the premise first. If the generated clip carried a matrix tag, the test would only show
  // that tags are copied.
  ASSERT_EQ(clips::ffprobe("-select_streams v:0 -show_entries stream=color_space -of default=nw=1", in("busy.mp4")),
            "color_space=unknown\n");
  GLTKVideoTranscoder transcoder;
  ASSERT_TRUE(transcoder.attachSource(in("busy.mp4")));
  // Attaching gives the output the source's size of 640 × 320, so the larger size is set
  // afterwards. It has the same 2:1 shape, which keeps the scaling from changing the picture's
  // proportions.
  transcoder.setOutputFrameSize(MediaSize{1440, 720});
  const std::string output = out("larger.mp4");
  ASSERT_TRUE(transcoder.process(output, 1.0f, MediaTime::zero(), MediaTimeRange::invalid(), false, nullptr, nullptr,
                                 nullptr));
  EXPECT_EQ(clips::vuiColour(output), "6/6/6/0");
  // Scaling keeps the mean colour; another matrix would move it.
  const clips::RgbPicture source = clips::firstPictureRgb(in("busy.mp4"));
  const clips::RgbPicture larger = clips::firstPictureRgb(output);
  // An empty picture would make the divisors below zero, so the test stops here with a clear
  // message.
  ASSERT_FALSE(source.pixels.empty());
  ASSERT_FALSE(larger.pixels.empty());
  // The pictures differ in size and cannot be compared pixel by pixel. The values are interleaved,
  // so starting at c and stepping by 3 sums one channel, and dividing by a third of the size gives
  // its mean.
  for (int c = 0; c < 3; ++c) {
    double a = 0, b = 0;
    for (size_t k = size_t(c); k < source.pixels.size(); k += 3) a += source.pixels[k];
    for (size_t k = size_t(c); k < larger.pixels.size(); k += 3) b += larger.pixels[k];
    EXPECT_NEAR(a / double(source.pixels.size() / 3), b / double(larger.pixels.size() / 3), 1.5) << "channel " << c;
  }
}

}  // namespace
