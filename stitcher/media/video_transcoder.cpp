// The frame pump and its render and whole-movie variants.
#include "stitcher/media/video_transcoder.h"

#include <unistd.h>

#include "media/media_log.h"
#include "stitcher/media/encode_thread.h"

namespace {
// Pumps one movie from the reader to the writer in a single loop: each pass pulls audio and then a
// picture, hands them to callbacks, and stops on the reader's end status, a callback's refusal or
// a writer failure. The render and whole-movie variants wrap that loop with adapters that hold
// back one audio buffer. The overlapped variant has its own loop, which queues finished pictures
// and audio to an encoding thread. Every run goes through startRun first and, once started, ends
// by dropping reader and writer, so settings must be made before it and the object cannot pump
// twice.
constexpr const char* kAttachSource = "-[GLTKVideoTranscoder attachSource:]";
constexpr const char* kProcess =
    "-[GLTKVideoTranscoder process:audioPrecedingLimit:startTime:timeRange:encodeHEVC:processFrame:processAudio:"
    "processFinally:]";
}  // namespace

// Reader and writer are created in the initializer list because the setters below do nothing while
// those pointers are null. The key frame interval is not set here, so the writer keeps its own
// until setKeyFrameInterval is called.
GLTKVideoTranscoder::GLTKVideoTranscoder()
    : videoReader_(std::make_unique<GLTKVideoReader>()), videoWriter_(std::make_unique<GLTKVideoWriter>()) {
  setMoovFirst(true);
  setVideoAverageBitRate(8192000);
  setAudioSampleRate(44100.0f);
  setAudioProcessSampleRate(44100.0f);
  setAudioNumberOfChannels(1);
  setAudioEncoderBitRate(128000);
  setPixelFormatType(PixelFormat::k32BGRA);
}

bool GLTKVideoTranscoder::attachSource(const std::string& sourcePath) {
  sourceURL_ = sourcePath;
  // Cleared before the source is described, so a failed attach does not leave the previous movie's
  // size, duration or rate behind. The render and output sizes are not cleared on that path.
  sourceFrameSize_ = MediaSize{0, 0};
  sourceDuration_ = MediaTime::zero();
  nominalFrameRate_ = 0;
  if (!videoReader_ ||
      !videoReader_->describeSource(sourcePath, sourceFrameSize_, sourceDuration_, nominalFrameRate_)) {
    MediaLog::line(kAttachSource, "Failed to detect frameSize: %s", sourcePath.c_str());
    return false;
  }
  // Attaching overwrites both sizes, so setRenderFrameSize and setOutputFrameSize only have an
  // effect when called after attachSource.
  renderFrameSize_ = sourceFrameSize_;
  outputFrameSize_ = sourceFrameSize_;
  detectedAudioSampleRate_ = videoReader_->audioSampleRate();
  detectedAudioChannels_ = videoReader_->sourceAudioChannels();
  return true;
}

bool GLTKVideoTranscoder::startRun(const std::string& outputPath, MediaTime startTime, MediaTimeRange timeRange,
                                   bool encodeHEVC) {
  if (!videoReader_ || !videoWriter_) return false;  // this transcoder has had its run
  GLTKVideoReader& reader = *videoReader_;
  GLTKVideoWriter& writer = *videoWriter_;
  // The reader starts first because the writer's setup below needs its colour description and
  // whether it has an audio track. A failed start keeps both objects and their settings; only a
  // finished run drops them.
  if (!reader.start(sourceURL_, renderFrameSize_, timeRange)) return false;
  // A rate of 0 means none was found, and the writer is then left with its own expectation.
  if (nominalFrameRate_ > 0) writer.setExpectedFrameRate(nominalFrameRate_);
  // The callbacks keep the source's YCbCr values (or RGB made with its matrix): the output must describe
  // them as the source does, or every player would show other colours.
  writer.setColourDescription(reader.colourDescription());
  if (!writer.start(outputPath, startTime, outputFrameSize_, reader.hasAudioTrack(), encodeHEVC)) {
    reader.stop();
    return false;
  }
  return true;
}

// Runs on the calling thread until the movie ends or something stops it. A missing frame or audio
// callback means the decoded buffer goes straight to the writer. The callbacks are captured by
// reference, which holds because the call does not return before the loop is over.
bool GLTKVideoTranscoder::process(const std::string& outputPath, float audioPrecedingLimit, MediaTime startTime,
                                  MediaTimeRange timeRange, bool encodeHEVC, const WriterFrameCallback& processFrame,
                                  const WriterAudioCallback& processAudio, const FinallyCallback& processFinally) {
  if (!startRun(outputPath, startTime, timeRange, encodeHEVC)) return false;
  GLTKVideoReader& reader = *videoReader_;
  GLTKVideoWriter& writer = *videoWriter_;

  bool keepGoing = true;
  bool writerBroke = false;
  // Stays kUnknown when the loop breaks in its first pass; keepGoing or writerBroke then decides
  // the result.
  int lastStatus = GLTKVideoReader::kUnknown;
  const GLTKVideoReader::AudioBlock audioBlock = [&](const SampleBufferRef& buffer, MediaTime time) {
    if (isAudioAheadMarker(buffer)) return;
    if (processAudio)
      processAudio(time, buffer, writer);
    else
      writer.processAudio(buffer);
  };
  const GLTKVideoReader::FrameBlock frameBlock = [&](const PixelBufferRef& image, MediaTime time) {
    if (processFrame)
      keepGoing = processFrame(time, image, writer);
    else
      writer.processFrame(image, time);
  };
  do {
    bool audioLoaded = false;
    // Nothing is pulled from the reader unless the writer can take it, since the block writes at
    // once and there is no queue here to hold a buffer.
    if (writer.isReadyForMoreAudio()) audioLoaded = reader.loadNextAudio(audioPrecedingLimit, audioBlock);
    bool frameLoaded = false;
    if (writer.isReadyForMoreFrame()) frameLoaded = reader.loadNextFrame(frameBlock);
    // Tested before the writer's status, so a stop asked for by the callback is not logged as an
    // output failure.
    if (!keepGoing) break;
    // A writer that has failed will never be ready again: waiting for it would never end.
    if (writer.status() != GLTKVideoWriter::kWriting) {
      MediaLog::line(kProcess, "the output can no longer be written.");
      writerBroke = true;
      break;
    }
    // Neither side moved in this pass; a 1 ms sleep keeps the loop from spinning while the reader
    // or writer catches up.
    if (!audioLoaded && !frameLoaded) ::usleep(1000);
    lastStatus = reader.mediaStatus();
  } while (lastStatus != GLTKVideoReader::kCompleted && lastStatus != GLTKVideoReader::kFailed &&
           lastStatus != GLTKVideoReader::kCancelled);

  // Must come before stop(), because the look-ahead variants write their last held audio buffer
  // here. It also runs after an early break.
  if (processFinally) processFinally(writer);
  const bool ok = writer.stop();
  reader.stop();
  videoReader_.reset();
  videoWriter_.reset();
  if (lastStatus == GLTKVideoReader::kFailed || writerBroke) return false;
  return ok && keepGoing;
}

// Each buffer is written one call late. For buffers A, B, C: push(A) only stores A; push(B) calls
// back with (A, B) and writes A; push(C) calls back with (B, C) and writes B; flush calls back
// with (C, null) and writes C.
void GLTKVideoTranscoder::LookAhead::push(MediaTime time, const SampleBufferRef& buffer, GLTKVideoWriter& writer) {
  SampleBufferRef incoming = buffer;  // held until its successor arrives
  if (pending_) {
    if (callback_) callback_(pendingTime_, pending_, incoming);
    writer.processAudio(pending_);
  }
  pending_ = std::move(incoming);
  pendingTime_ = time;
}

// A null successor tells the callback that this is the last buffer. Without audio nothing is
// pending and nothing happens; the reset makes a second flush harmless.
void GLTKVideoTranscoder::LookAhead::flush(GLTKVideoWriter& writer) {
  if (!pending_) return;
  if (callback_) callback_(pendingTime_, pending_, nullptr);
  writer.processAudio(pending_);
  pending_.reset();
}

bool GLTKVideoTranscoder::process(const std::string& outputPath, MediaTime startTime, MediaTimeRange timeRange,
                                  float audioPrecedingLimit, bool encodeHEVC, const RenderFrameCallback& processFrame,
                                  const LookAheadAudioCallback& processAudio) {
  if (encodeOnOwnThread_) {
    return processOverlapped(outputPath, startTime, timeRange, audioPrecedingLimit, encodeHEVC, processFrame,
                             processAudio);
  }
  LookAhead lookAhead(processAudio);
  const WriterFrameCallback frame = [&](MediaTime time, const PixelBufferRef& source, GLTKVideoWriter& writer) {
    // A frame the writer has no render buffer for cannot be drawn; going on would drop it silently from
    // an output that would still claim success, so it ends the run (the writer has said why).
    bool keep = false;
    // The result is read right after this call, so keep stays false unless the writer ran the
    // block and the callback agreed.
    writer.processFrame([&](const PixelBufferRef& destination) {
      keep = processFrame ? processFrame(time, source, destination) : true;
      return time;
    });
    return keep;
  };
  const WriterAudioCallback audio = [&](MediaTime time, const SampleBufferRef& buffer, GLTKVideoWriter& writer) {
    lookAhead.push(time, buffer, writer);
  };
  const FinallyCallback finally = [&](GLTKVideoWriter& writer) { lookAhead.flush(writer); };
  return process(outputPath, audioPrecedingLimit, startTime, timeRange, encodeHEVC, frame, audio, finally);
}

// Same contract as the render variant, but drawing and encoding overlap. The calling thread reads,
// draws and queues; the encoding thread makes the writer's process calls. The audio look-ahead is
// repeated here because LookAhead writes directly to the writer, which would bypass the queue.
bool GLTKVideoTranscoder::processOverlapped(const std::string& outputPath, MediaTime startTime,
                                            MediaTimeRange timeRange, float audioPrecedingLimit, bool encodeHEVC,
                                            const RenderFrameCallback& processFrame,
                                            const LookAheadAudioCallback& processAudio) {
  if (!startRun(outputPath, startTime, timeRange, encodeHEVC)) return false;
  GLTKVideoReader& reader = *videoReader_;
  GLTKVideoWriter& writer = *videoWriter_;
  // The render buffers: recycled as the encoder lets go of them. Two items in the queue (a picture and
  // an audio block, or two pictures) keep the encoder fed while the next picture is drawn; each more
  // would hold another output picture (11 MB at 3840 × 1920) for no gain.
  PixelBufferPool pool(static_cast<int>(outputFrameSize_.width), static_cast<int>(outputFrameSize_.height),
                       writer.pixelFormatType());
  bool keepGoing = true;
  bool writerBroke = false;
  int lastStatus = GLTKVideoReader::kUnknown;
  {
    // From here until finish() the writer belongs to the encoding thread, so the loop asks
    // encoder.failed() and not writer.status(). The pool is declared earlier and so outlives the
    // thread, even if a callback throws and the destructor has to join it.
    EncodeThread encoder(writer, 2);
    SampleBufferRef pending;
    MediaTime pendingTime;
    // The audio look-ahead: the callback sees a buffer's successor before the buffer is queued.
    const auto passAudio = [&](const SampleBufferRef& next) {
      if (pending) {
        if (processAudio) processAudio(pendingTime, pending, next);
        encoder.pushAudio(pending);  // a refusal means the writer failed: the loop sees that
      }
    };
    const GLTKVideoReader::AudioBlock audioBlock = [&](const SampleBufferRef& buffer, MediaTime time) {
      // Tested before passAudio, or the marker would become the pending buffer and be shown to the
      // callback as a successor.
      if (isAudioAheadMarker(buffer)) return;
      passAudio(buffer);
      pending = buffer;
      pendingTime = time;
    };
    const GLTKVideoReader::FrameBlock frameBlock = [&](const PixelBufferRef& image, MediaTime time) {
      int code = 0;
      // At most four pictures are in flight on this side: one being drawn, two queued and one in
      // the thread's hands. At 11 MB each that is about 44 MB, besides what the encoder itself
      // retains.
      PixelBufferRef destination = pool.create(&code);
      if (!destination) {
        MediaLog::line(kProcess, "CVPixelBufferPoolCreatePixelBuffer failed(%d).", code);
        keepGoing = false;
        return;
      }
      keepGoing = processFrame ? processFrame(time, image, destination) : true;
      // Blocks while two items wait, which is what paces the loop to the encoder. A picture on
      // which the callback stopped the run is not queued.
      if (keepGoing) encoder.pushFrame(std::move(destination), time);
    };
    do {
      // No readiness checks as in the base pump: a full queue makes the push wait instead.
      const bool audioLoaded = reader.loadNextAudio(audioPrecedingLimit, audioBlock);
      const bool frameLoaded = reader.loadNextFrame(frameBlock);
      if (!keepGoing) break;
      if (encoder.failed()) {
        MediaLog::line(kProcess, "the output can no longer be written.");
        writerBroke = true;
        break;
      }
      if (!audioLoaded && !frameLoaded) ::usleep(1000);
      lastStatus = reader.mediaStatus();
    } while (lastStatus != GLTKVideoReader::kCompleted && lastStatus != GLTKVideoReader::kFailed &&
             lastStatus != GLTKVideoReader::kCancelled);
    // Sends the last held buffer with no successor, the counterpart of LookAhead::flush. It must
    // precede finish(), after which pushes are refused.
    passAudio(nullptr);
    pending.reset();
    // Items still queued when the loop ended are written during finish(), so a failure can first
    // show up here. The writerBroke test avoids logging the same failure twice.
    if (!encoder.finish() && !writerBroke) {
      MediaLog::line(kProcess, "the output can no longer be written.");
      writerBroke = true;
    }
  }
  // The thread has been joined, so the writer can be used from this thread again.
  const bool ok = writer.stop();
  reader.stop();
  videoReader_.reset();
  videoWriter_.reset();
  if (lastStatus == GLTKVideoReader::kFailed || writerBroke) return false;
  return ok && keepGoing;
}

// Goes through the base pump, so encodeOnOwnThread has no effect here and the frame callback talks
// to the writer directly.
bool GLTKVideoTranscoder::process2(const std::string& outputPath, float audioPrecedingLimit, bool encodeHEVC,
                                   const WriterFrameCallback& processFrame, const LookAheadAudioCallback& processAudio,
                                   const FinallyCallback& processFinally) {
  LookAhead lookAhead(processAudio);
  const WriterAudioCallback audio = [&](MediaTime time, const SampleBufferRef& buffer, GLTKVideoWriter& writer) {
    lookAhead.push(time, buffer, writer);
  };
  const FinallyCallback finally = [&](GLTKVideoWriter& writer) {
    // The held audio is written before the caller's callback runs, so whatever the caller adds
    // comes after the movie's last buffer.
    lookAhead.flush(writer);
    if (processFinally) processFinally(writer);
  };
  return process(outputPath, audioPrecedingLimit, MediaTime::zero(), MediaTimeRange::invalid(), encodeHEVC,
                 processFrame, audio, finally);
}

bool GLTKVideoTranscoder::moovFirst() const { return videoWriter_ && videoWriter_->moovFirst(); }
// Like the other setters here, it is silently ignored once a run has dropped the writer.
void GLTKVideoTranscoder::setMoovFirst(bool value) {
  if (videoWriter_) videoWriter_->setMoovFirst(value);
}
uint64_t GLTKVideoTranscoder::videoAverageBitRate() const {
  return videoWriter_ ? videoWriter_->videoAverageBitRate() : 0;
}
void GLTKVideoTranscoder::setVideoAverageBitRate(uint64_t value) {
  if (videoWriter_) videoWriter_->setVideoAverageBitRate(value);
}
float GLTKVideoTranscoder::audioSampleRate() const { return videoWriter_ ? videoWriter_->audioSampleRate() : 0; }
void GLTKVideoTranscoder::setAudioSampleRate(float value) {
  if (videoWriter_) videoWriter_->setAudioSampleRate(value);
}
float GLTKVideoTranscoder::audioProcessSampleRate() const {
  return videoReader_ ? videoReader_->audioSampleRate() : 0;
}
// Goes to the reader alone, while setAudioSampleRate goes to the writer alone: decoded and encoded
// audio may have different rates.
void GLTKVideoTranscoder::setAudioProcessSampleRate(float value) {
  if (videoReader_) videoReader_->setAudioSampleRate(value);
}
int GLTKVideoTranscoder::audioNumberOfChannels() const {
  return videoWriter_ ? videoWriter_->audioNumberOfChannels() : 0;
}
void GLTKVideoTranscoder::setAudioNumberOfChannels(int value) {
  if (videoWriter_) videoWriter_->setAudioNumberOfChannels(value);
  if (videoReader_) videoReader_->setAudioNumberOfChannels(value);
}
uint64_t GLTKVideoTranscoder::audioEncoderBitRate() const {
  return videoWriter_ ? videoWriter_->audioEncoderBitRate() : 0;
}
void GLTKVideoTranscoder::setAudioEncoderBitRate(uint64_t value) {
  if (videoWriter_) videoWriter_->setAudioEncoderBitRate(value);
}
uint32_t GLTKVideoTranscoder::pixelFormatType() const { return videoWriter_ ? videoWriter_->pixelFormatType() : 0; }
// Both sides get the same format, so a callback can copy decoded pictures to render buffers plane
// by plane. The getter reports the writer's.
void GLTKVideoTranscoder::setPixelFormatType(uint32_t value) {
  if (videoWriter_) videoWriter_->setPixelFormatType(value);
  if (videoReader_) videoReader_->setPixelFormatType(value);
}
int GLTKVideoTranscoder::keyFrameInterval() const { return videoWriter_ ? videoWriter_->keyFrameInterval() : 0; }
void GLTKVideoTranscoder::setKeyFrameInterval(int value) {
  if (videoWriter_) videoWriter_->setKeyFrameInterval(value);
}
