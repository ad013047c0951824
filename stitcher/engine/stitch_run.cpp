#include "stitcher/engine/stitch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "media/pixel_format.h"
#include "media/video_reader.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "stitcher/engine/cpu/seam_strips.h"
#include "stitcher/engine/interruption.h"
#include "stitcher/engine/pixel_path.h"
#include "stitcher/engine/progress_display.h"
#include "stitcher/engine/progress_file.h"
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
  // Frames the render has finished (read by the seam pre-pass thread).
  std::atomic<int32_t> finishedFrames{0};
  // Set when the render has ended: the pre-pass stops instead of waiting for frames that never come.
  std::atomic<bool> renderEnded{false};
  ProgressDisplay display;
};

double fractionOf(double time, double duration) { return duration > 0 ? time / duration : 0.0; }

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
// gap processor, never more than the filter length ahead of the render. The seam is measured with the
// main renderer's lens meshes; the strips are drawn on the CPU when the frames are (no GL context),
// else on a GL context of the pass's own.
void firstPass(const Panofuse& main, GapProcessorAsync& gaps, const PanofuseInputs& inputs, RunState& state) {
  std::unique_ptr<GLTKContext> context;
  std::unique_ptr<Panofuse> engine;
  std::unique_ptr<SeamStrips> strips;
  if (main.drawsOnCpu()) {
    strips = std::make_unique<SeamStrips>(inputs.frameWidth);
  } else {
    context = std::make_unique<GLTKContext>();
    if (!context->init() || !context->makeCurrent()) {
      Console::out(L"pass1: no OpenGL context. abort.\n");
      gaps.mark_end(0);
      return;
    }
    engine = std::make_unique<Panofuse>(static_cast<unsigned>(inputs.frameWidth));
    engine->attach(main);
    if (!engine->useGl()) {
      gaps.mark_end(0);
      return;
    }
  }

  GLTKVideoReader reader;
  reader.setPixelFormatType(Utility::isSupporFullRangePixelFormat() ? PixelFormat::k420YpCbCr8BiPlanarFullRange
                                                                     : PixelFormat::k420YpCbCr8Planar);
  reader.setThreadedDecoding(false);  // far ahead of the render anyway; frames in flight cost memory
  const std::string source = GLTK::wchar::wcs2mbs(inputs.source);
  if (!reader.start(source, MediaSize{static_cast<double>(state.sourceWidth), static_cast<double>(state.sourceHeight)})) {
    gaps.mark_end(0);
    return;
  }

  const int taps = static_cast<int>(gaps.filterKernel().size());
  const auto frameBlock = [&](const PixelBufferRef& image, MediaTime time) {
    const int n = state.firstPassFrameIndex;
    while (n > taps && state.finishedFrames.load(std::memory_order_acquire) < n - taps &&
           !state.renderEnded.load() && !interruptionRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    state.display.update(ProgressDisplay::Stage::SeamPrePass, fractionOf(time.seconds(), state.duration), n + 1);
    if (strips != nullptr) {
      const RasterPlane luma{image->baseAddressOfPlane(0), image->widthOfPlane(0),
                             image->heightOfPlane(0), image->bytesPerRowOfPlane(0), 1};
      gaps.push_job([&](GapProcessorAsync::FrameInfo& job) {
        job.frame = n;
        Panofuse::progress(n, time.seconds(), state.duration);
        strips->draw(main.gridA(), main.gridB(), luma, job);
      });
    } else {
      uploadLuma(*image, engine->sourceTexture());
      gaps.push_job([&](GapProcessorAsync::FrameInfo& job) {
        job.frame = n;
        engine->preprocessTexture(n, time.seconds(), state.duration, job);
      });
    }
    state.firstPassFrameIndex = n + 1;
  };

  // An interrupted run's render may be waiting for this pass's first frames: it ends the pass too.
  while (!state.renderEnded.load() && !interruptionRequested()) {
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

// The video samples the source's sample table holds (0 when it cannot be read): every one of them is a
// frame the reader should deliver.
unsigned sourceSampleCount(const std::wstring& source) {
  MP4::Container container;
  if (!container.attach(source) || container.videoTrack() == nullptr) return 0;
  const auto* sizes = dynamic_cast<const MP4::STSZ*>(container.videoTrack()->findFirst("mdia.minf.stbl.stsz"));
  return sizes != nullptr ? sizes->sampleCount() : 0;
}

}  // namespace

StitchRun::StitchRun(unsigned width) : renderer_(width), gapProcessor_(width, 36, 72), width_(width) {
  status_ = renderer_.status();
}

StitchRun::~StitchRun() {
  // The workers first: they hold jobs.
  gapProcessor_.processor.reset();
}

unsigned StitchRun::process(const PanofuseInputs& inputs, AudioFilter& audioFilter) {
  if (!renderer_.init(inputs)) {
    status_ = renderer_.status();
    return 0;
  }
  return transcode(inputs, &audioFilter, false);
}

unsigned StitchRun::process_equi2equi(const PanofuseInputs& inputs) {
  if (!renderer_.init_equi2equi(inputs)) {
    status_ = renderer_.status();
    return 0;
  }
  return transcode(inputs, nullptr, true);
}

unsigned StitchRun::transcode(const PanofuseInputs& inputs, AudioFilter* audioFilter, bool reprojection) {
  status_ = kExitFailed;

  sourceFrames_ = sourceSampleCount(inputs.source);
  ProgressFile::setFrames(sourceFrames_);
  GLTKVideoTranscoder transcoder;
  // The older cameras' movies have the movie header in front; the output keeps the source's layout.
  // A re-projection always writes the media data first.
  transcoder.setMoovFirst(!reprojection && !CameraModel::isNewerGeneration(inputs.cameraVersion));
  const std::string source = GLTK::wchar::wcs2mbs(inputs.source);
  if (!transcoder.attachSource(source)) return 0;

  if (!reprojection) gapProcessor_.setFilterKernel(isThirtyHzClass(transcoder.nominalFrameRate()));

  RunState state;
  state.duration = transcoder.sourceDuration().seconds();
  state.sourceWidth = static_cast<int>(transcoder.sourceFrameSize().width);
  state.sourceHeight = static_cast<int>(transcoder.sourceFrameSize().height);

  transcoder.setVideoAverageBitRate(inputs.videoBitRate);
  transcoder.setAudioEncoderBitRate(inputs.audioBitRate);
  const FrameSize outputSize = outputFrameSize(state.sourceWidth, inputs.videoWidth);
  transcoder.setRenderFrameSize(MediaSize{static_cast<double>(state.sourceWidth), static_cast<double>(state.sourceHeight)});
  transcoder.setOutputFrameSize(MediaSize{static_cast<double>(outputSize.width), static_cast<double>(outputSize.height)});
  transcoder.setKeyFrameInterval(inputs.keyFrameInterval);
  // The next picture is drawn while the last is encoded.
  transcoder.setEncodeOnOwnThread(true);

  const double detected = transcoder.detectedAudioSampleRate();
  const AudioRates rates = chooseAudioRates(inputs.audioFilter, inputs.audioFilterLevel, detected);
  transcoder.setAudioProcessSampleRate(static_cast<float>(rates.decode));
  const bool stereo = inputs.stereo && transcoder.detectedAudioChannels() >= 2;
  transcoder.setAudioNumberOfChannels(stereo ? 2 : 1);
  transcoder.setAudioSampleRate(static_cast<float>(rates.encode));
  Console::out(L"audio sampleRate: in: %0.3f, out: %0.3f/%0.3f\n", detected / 1000.0,
               transcoder.audioProcessSampleRate() / 1000.0, transcoder.audioSampleRate() / 1000.0);
  const bool biPlanar = Utility::isSupporFullRangePixelFormat();
  if (biPlanar) transcoder.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);

  renderer_.prepareOutput(outputSize.width, outputSize.height, biPlanar);
  Console::out(L"renderer: %s\n", renderer_.drawsOnCpu() ? "cpu" : "gpu");

  Console::out(L"processing %ls to %ls ...\n", inputs.source.c_str(), inputs.output.c_str());

  const bool dynamic = !reprojection && inputs.dynamicSeam;
  std::thread pass;
  if (reprojection) {
    // The seam is not measured: the gap processor stays untouched.
  } else if (dynamic) {
    std::string error;
    if (!gapProcessor_.start(inputs.threads, 0, &error)) {
      Console::out(L"the seam workers could not be started (%s).\n", error.c_str());
      return 0;
    }
    try {
      pass = std::thread(firstPass, std::cref(renderer_), std::ref(gapProcessor_), std::cref(inputs), std::ref(state));
    } catch (const std::exception&) {
      Console::out(L"pass1: the seam pre-pass thread could not be started.\n");
      return 0;
    }
  } else {
    gapProcessor_.mark_end(0);
  }

  std::vector<int16_t> scratch;
  // Stereo: the left channel goes through the run's filter, the right through its own with the same
  // level, each as the mono stream it would be alone.
  AudioFilter rightFilter;
  std::vector<int16_t> rightScratch;
  if (audioFilter != nullptr) rightFilter.init(audioFilter->level());

  const auto renderFrame = [&](MediaTime time, const PixelBufferRef& image, const PixelBufferRef& destination) {
    // Between frames: the transcoder stops at a false, the unfinished movie is removed below.
    if (interruptionRequested()) return false;
    const int frame = state.renderFrameIndex;
    GapProcessorAsync::GAP gap;
    if (dynamic) gapProcessor_.pop_data(static_cast<unsigned>(frame), gap);
    if (!renderer_.renderFrame(frame, time.seconds(), state.duration, *image, dynamic ? &gap : nullptr,
                               *destination)) {
      return false;
    }
    state.finishedFrames.fetch_add(1, std::memory_order_acq_rel);
    ++state.renderFrameIndex;
    state.display.update(ProgressDisplay::Stage::Stitch, fractionOf(time.seconds(), state.duration),
                         state.renderFrameIndex);
    return true;
  };

  GLTKVideoTranscoder::LookAheadAudioCallback processAudio;
  if (audioFilter != nullptr) processAudio = [&](MediaTime time, const SampleBufferRef& current, const SampleBufferRef& next) {
    const size_t tap = audioFilter->tap();
    const size_t count = current->frameCount();
    const size_t channels = static_cast<size_t>(current->channels());
    const bool withNext = next != nullptr && !isAudioAheadMarker(next) && next->channels() == current->channels();
    const size_t lookAhead = withNext ? std::min(tap, next->frameCount()) : 0;
    // One channel of the current buffer and the look-ahead, as the filter takes them.
    const auto gather = [&](std::vector<int16_t>& out, size_t channel) {
      out.assign(count + tap, 0);
      for (size_t i = 0; i < count; ++i) out[i] = current->samples()[i * channels + channel];
      for (size_t i = 0; i < lookAhead; ++i) out[count + i] = next->samples()[i * channels + channel];
    };
    const auto scatter = [&](const std::vector<int16_t>& in, size_t channel) {
      for (size_t i = 0; i < count; ++i) current->samples()[i * channels + channel] = in[i];
    };
    gather(scratch, 0);
    audioFilter->process(static_cast<float>(time.seconds()), scratch.data(), count, count + lookAhead);
    scatter(scratch, 0);
    if (channels == 2) {
      gather(rightScratch, 1);
      rightFilter.process(-1.0f, rightScratch.data(), count, count + lookAhead);
      scatter(rightScratch, 1);
    }
  };

  const std::wstring& movie = inputs.movieFile.empty() ? inputs.output : inputs.movieFile;
  const bool ok = transcoder.process(GLTK::wchar::wcs2mbs(movie), MediaTime::zero(), MediaTimeRange::invalid(), 1.0f,
                                     inputs.hevc, renderFrame, processAudio);
  state.renderEnded.store(true);
  if (pass.joinable()) pass.join();

  if (interruptionRequested()) {
    Console::note(L"\ninterrupted: the run was stopped, %ls was not written.\n", inputs.output.c_str());
    status_ = kExitFailed;
    return 0;
  }
  if (ok && state.renderFrameIndex > 0) {
    status_ = kExitDone;
    Console::debug(L"Total %d frames, %d axis.\n", state.renderFrameIndex,
                 static_cast<int>(renderer_.sensorSampleCount()));
    return static_cast<unsigned>(state.renderFrameIndex);
  }
  return 0;
}
