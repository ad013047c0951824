// The stitching run: the transcoder pumps every frame of the source through the engine's passes and
// the audio through the noise filter; in the dynamic mode a seam pre-pass on its own thread (own GL
// context, own engine, own reader) measures the seam of each frame ahead of the render.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "media/pixel_format.h"
#include "media/video_reader.h"
#include "probe/tagscope.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/utility.h"
#include "stitcher/engine/frame_loader.h"
#include "stitcher/engine/panofuse.h"
#include "stitcher/engine/run_settings.h"
#include "stitcher/media/audio_filter.h"
#include "stitcher/media/video_transcoder.h"

using GLTK::Console;

namespace {

struct RunState {
  int sourceWidth = 0;
  int sourceHeight = 0;
  double duration = 0;
  int renderFrameIndex = 0;
  int firstPassFrameIndex = 0;
  // Set when the render has ended: the pre-pass stops instead of waiting for frames that never come.
  std::atomic<bool> renderEnded{false};
};

// Uploads a frame's luma plane as the single-channel source of the seam pre-pass.
void uploadLuma(const PixelBuffer& buffer, GLTK::Texture& texture) {
  const int width = buffer.widthOfPlane(0);
  const int height = buffer.heightOfPlane(0);
  if (texture.size().x != width || texture.size().y != height) {
    texture.load({width, height}, nullptr, GL_RED, GL_RED, GL_UNSIGNED_BYTE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  texture.update(buffer.baseAddressOfPlane(0), GL_RED, GL_UNSIGNED_BYTE,
                 static_cast<GLint>(buffer.bytesPerRowOfPlane(0)));
}

// The seam pre-pass: decodes the source a second time and queues the seam strips of every frame to the
// main engine's gap processor, never more than the filter length ahead of the render.
void firstPass(Panofuse& main, const Option& option, RunState& state) {
  GapProcessorAsync& gaps = main.gapProcessor();
  GLTKContext context;
  if (!context.init() || !context.makeCurrent()) {
    Console::out(L"pass1: no OpenGL context. abort.\n");
    gaps.mark_end(0);
    return;
  }
  Panofuse engine(static_cast<unsigned>(option.frameWidth), static_cast<unsigned>(option.frameWidth));
  engine.attach(main);

  GLTKVideoReader reader;
  reader.setPixelFormatType(Utility::isSupporFullRangePixelFormat() ? PixelFormat::k420YpCbCr8BiPlanarFullRange
                                                                     : PixelFormat::k420YpCbCr8Planar);
  const std::string source = GLTK::wchar::wcs2mbs(option.source);
  if (!reader.start(source, MediaSize{static_cast<double>(state.sourceWidth), static_cast<double>(state.sourceHeight)})) {
    gaps.mark_end(0);
    return;
  }

  const int taps = static_cast<int>(gaps.filterKernel().size());
  const auto frameBlock = [&](const PixelBufferRef& image, MediaTime time) {
    const int n = state.firstPassFrameIndex;
    while (n > taps && main.finishedFrames() < n - taps && !state.renderEnded.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    uploadLuma(*image, engine.sourceTexture());
    gaps.push_job([&](GapProcessorAsync::FrameInfo& job) {
      job.frame = n;
      engine.preprocessTexture(n, time.seconds(), state.duration, job);
    });
    state.firstPassFrameIndex = n + 1;
  };

  while (!state.renderEnded.load()) {
    const int status = reader.mediaStatus();
    if (status == GLTKVideoReader::kCompleted || status == GLTKVideoReader::kFailed ||
        status == GLTKVideoReader::kCancelled) {
      break;
    }
    bool delivered = false;
    reader.loadNextAudio(2.0f, [&](const SampleBufferRef& buffer, MediaTime) {
      if (!isAudioAheadMarker(buffer)) delivered = true;
    });
    if (reader.loadNextFrame([&](const PixelBufferRef& image, MediaTime time) {
          delivered = true;
          frameBlock(image, time);
        })) {
      delivered = true;
    }
    if (!delivered) {
      // Neither call had anything: either the reader is waiting on itself, or it has just ended.
      if (reader.mediaStatus() == GLTKVideoReader::kReading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Read before stop(): stopping a pass that is still reading (the render ended first) is no failure.
  const int status = reader.mediaStatus();
  reader.stop();
  if (status == GLTKVideoReader::kCancelled) {
    Console::out(L"pass1: Final status is `AVAssetReaderStatusCancelled`. abort.\n");
    gaps.mark_end(0);
  } else if (status == GLTKVideoReader::kFailed) {
    Console::out(L"pass1: Final status is `AVAssetReaderStatusFailed`. abort.\n");
    gaps.mark_end(0);
  } else {
    gaps.mark_end(static_cast<unsigned>(state.firstPassFrameIndex));
  }
}

// The movie is written under a hidden name next to the output (same extension, so the container is
// chosen alike) and renamed over the output only when complete: a failed or cut-off run leaves no
// broken movie behind and an earlier file of that name intact.
class PartialOutput {
public:
  explicit PartialOutput(const std::string& output) : output_(output) {
    const std::filesystem::path path(output);
    partial_ = (path.parent_path() / (".~" + path.filename().string())).string();
  }
  ~PartialOutput() {
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(partial_, ignored);
    }
  }
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;

  const std::string& path() const { return partial_; }
  bool commit() {
    std::error_code error;
    std::filesystem::rename(partial_, output_, error);
    if (error) {
      Console::out(L"cannot rename the finished movie to %ls (%s).\n", GLTK::wchar::mbs2wcs(output_).c_str(),
                   error.message().c_str());
      return false;
    }
    committed_ = true;
    return true;
  }

private:
  std::string output_;
  std::string partial_;
  bool committed_ = false;
};

}  // namespace

unsigned Panofuse::process(const Option& option, AudioFilter& audioFilter) {
  if (!init(option, audioFilter)) return 0;

  // Before the transcoder: its writer has closed the file by the time an unfinished one is removed.
  PartialOutput partial(GLTK::wchar::wcs2mbs(option.output));
  GLTKVideoTranscoder transcoder;
  transcoder.setMoovFirst(option.probe.cameraVersion <= 0x20000);
  const std::string source = GLTK::wchar::wcs2mbs(option.source);
  if (!transcoder.attachSource(source)) return 0;

  gapProcessor_.setFilterKernel(isThirtyHzClass(transcoder.nominalFrameRate()));

  RunState state;
  state.duration = transcoder.sourceDuration().seconds();
  state.sourceWidth = static_cast<int>(transcoder.sourceFrameSize().width);
  state.sourceHeight = static_cast<int>(transcoder.sourceFrameSize().height);

  transcoder.setVideoAverageBitRate(option.videoBitRate);
  transcoder.setAudioEncoderBitRate(option.audioBitRate);
  const FrameSize frameSize{state.sourceWidth, state.sourceWidth / 2};
  const FrameSize outputSize = outputFrameSize(state.sourceWidth, option.videoWidth);
  transcoder.setRenderFrameSize(MediaSize{static_cast<double>(state.sourceWidth), static_cast<double>(state.sourceHeight)});
  transcoder.setOutputFrameSize(MediaSize{static_cast<double>(outputSize.width), static_cast<double>(outputSize.height)});
  transcoder.setKeyFrameInterval(option.keyFrameInterval);

  const double detected = transcoder.detectedAudioSampleRate();
  const AudioRates rates = chooseAudioRates(option.audioFilter, option.audioFilterLevel, detected);
  transcoder.setAudioProcessSampleRate(static_cast<float>(rates.decode));
  transcoder.setAudioSampleRate(static_cast<float>(rates.encode));
  {
    [[maybe_unused]] const Console::LocaleC locale;
    Console::out(L"audio sampleRate: in: %0.3f, out: %0.3f/%0.3f\n", detected / 1000.0,
                 transcoder.audioProcessSampleRate() / 1000.0, transcoder.audioSampleRate() / 1000.0);
  }
  const bool biPlanar = Utility::isSupporFullRangePixelFormat();
  if (biPlanar) transcoder.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);

  prepareOutput(outputSize.width, outputSize.height, biPlanar);
  imageStabilizer_.init(option, reduced_);

  Console::out(L"processing %ls to %ls ...\n", option.source.c_str(), option.output.c_str());

  const bool dynamic = option.stitchMode == 1;
  std::thread pass;
  if (dynamic) {
    gapProcessor_.start(option.threads, 0);
    try {
      pass = std::thread(firstPass, std::ref(*this), std::cref(option), std::ref(state));
    } catch (const std::exception&) {
      Console::out(L"pass1: the seam pre-pass thread could not be started.\n");
      return 0;
    }
  } else {
    gapProcessor_.mark_end(0);
  }

  FrameLoader loader({frameSize.width, frameSize.height}, biPlanar);
  std::vector<int16_t> scratch;

  const auto renderFrame = [&](MediaTime time, const PixelBufferRef& image, const PixelBufferRef& destination) {
    if (!loader.loadPlanes(*image, source_, sourceUV_)) return false;
    processTexture(state.renderFrameIndex, time.seconds(), state.duration, dynamic);
    if (!loader.storePlanes(*destination, output_, outputUV_)) return false;
    saveFrame(state.renderFrameIndex, option.thumbInterval);
    gapProcessor_.drop_values(static_cast<unsigned>(state.renderFrameIndex));
    countFrame();
    ++state.renderFrameIndex;
    return true;
  };

  const auto processAudio = [&](MediaTime time, const SampleBufferRef& current, const SampleBufferRef& next) {
    const size_t tap = audioFilter.tap();
    const size_t count = current->sampleCount();
    scratch.assign(count + tap, 0);
    std::copy_n(current->samples(), count, scratch.begin());
    size_t lookAhead = 0;
    if (next != nullptr && !isAudioAheadMarker(next)) {
      lookAhead = std::min(tap, next->sampleCount());
      std::copy_n(next->samples(), lookAhead, scratch.begin() + static_cast<std::ptrdiff_t>(count));
    }
    audioFilter.process(static_cast<float>(time.seconds()), scratch.data(), count, count + lookAhead);
    std::copy_n(scratch.begin(), count, current->samples());
  };

  const bool ok = transcoder.process(partial.path(), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f,
                                     option.codec == 2, renderFrame, processAudio);
  state.renderEnded.store(true);
  if (pass.joinable()) pass.join();

  if (ok && state.renderFrameIndex > 0 && partial.commit()) {
    status = kStatusDone;
    Console::out(L"Total %d frames, %d axis.\n", state.renderFrameIndex,
                 static_cast<int>(sensor_.samples().size()));
    return static_cast<unsigned>(state.renderFrameIndex);
  }
  return 0;
}
