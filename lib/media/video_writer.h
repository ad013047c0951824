// GLTKVideoWriter: creates an MPEG-4 movie and appends pictures (H.264 Baseline through libx264, or HEVC
// through libx265 tagged 'hvc1') and 16-bit PCM audio (AAC through FFmpeg's encoder) to it.
//
// Use: set the properties, start(), then processFrame()/processAudio() in presentation order, then stop().
// stop() reports true only for a complete file; an output that could not be completed, or a writer that is
// dropped or restarted while writing, leaves no file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/av_handles.h"
#include "media/colour_description.h"
#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/pixel_format.h"
#include "media/sample_buffer.h"

class GLTKVideoWriter {
public:
  // The file writer's status.
  enum Status : int { kUnknown = 0, kWriting = 1, kCompleted = 2, kFailed = 3, kCancelled = 4 };

  // Fills a render buffer and returns the presentation time for it.
  using RenderBlock = std::function<MediaTime(const PixelBufferRef& renderBuffer)>;

  GLTKVideoWriter();
  ~GLTKVideoWriter();
  GLTKVideoWriter(const GLTKVideoWriter&) = delete;
  GLTKVideoWriter& operator=(const GLTKVideoWriter&) = delete;

  // Starts a new file at `path` whose timeline begins at `startTime` (a source time: pictures and audio
  // before it are left out, the rest are shifted by it). Discards a file still being written.
  bool start(const std::string& path, MediaTime startTime, MediaSize outputSize, bool hasAudio, bool encodeHEVC);
  // The set-up step of start(): checks the path, creates the muxer, encoders and the render-buffer pool.
  bool setupWriter(const std::string& path, MediaSize outputSize, bool hasAudio, bool encodeHEVC);

  bool isReadyForMoreFrame() const;
  bool isReadyForMoreAudio() const;

  // Takes a render buffer from the pool, lets `block` fill it, appends it at the time the block returns.
  bool processFrame(const RenderBlock& block);
  // Appends a picture of any supported format and size (it is converted to the output's when it differs).
  bool processFrame(const PixelBufferRef& buffer, MediaTime frameTime);
  // Appends audio of any rate and channel count (resampled to the output's). The audio-ahead marker is a
  // successful no-op.
  bool processAudio(const SampleBufferRef& buffer);
  // A buffer from the render-buffer pool (output size, `pixelFormatType`), or none when not ready.
  PixelBufferRef allcateRenderBuffer();

  // Finishes the file. True only when it is complete.
  bool stop();

  int status() const { return status_; }

  uint64_t videoAverageBitRate() const { return videoAverageBitRate_; }
  void setVideoAverageBitRate(uint64_t value) { videoAverageBitRate_ = value; }
  float audioSampleRate() const { return audioSampleRate_; }
  void setAudioSampleRate(float value) { audioSampleRate_ = value; }
  int audioNumberOfChannels() const { return audioNumberOfChannels_; }
  void setAudioNumberOfChannels(int value) { audioNumberOfChannels_ = value; }
  uint64_t audioEncoderBitRate() const { return audioEncoderBitRate_; }
  void setAudioEncoderBitRate(uint64_t value) { audioEncoderBitRate_ = value; }
  uint32_t pixelFormatType() const { return pixelFormatType_; }
  void setPixelFormatType(uint32_t value) { pixelFormatType_ = value; }
  int keyFrameInterval() const { return keyFrameInterval_; }
  void setKeyFrameInterval(int value) { keyFrameInterval_ = value; }
  bool moovFirst() const { return moovFirst_; }
  void setMoovFirst(bool value) { moovFirst_ = value; }
  // The matrix, primaries and transfer the output is tagged with (BT.709 unless set; unspecified parts
  // are resolved for the output's height at start). YCbCr pictures are taken to be in that matrix unless
  // tagged otherwise, in which case they are converted to it; RGB pictures are converted with it.
  ColourDescription colourDescription() const { return colourDescription_; }
  void setColourDescription(ColourDescription value) { colourDescription_ = value; }
  // The libx264 profile name ("baseline", "main" or "high"); the programs write Baseline.
  const std::string& h264Profile() const { return h264Profile_; }
  void setH264Profile(const std::string& value) { h264Profile_ = value; }
  // The rate the encoder's rate control plans with (frames per second); the frame times still decide
  // where each picture goes. The transcoder passes the source's nominal rate.
  double expectedFrameRate() const { return expectedFrameRate_; }
  void setExpectedFrameRate(double value) { expectedFrameRate_ = value; }

  // The x264 and x265 presets used (see the README for why).
  static constexpr const char* kH264Preset = "veryfast";
  static constexpr const char* kHEVCPreset = "veryfast";

private:
  struct Output;  // the open file: muxer, encoders, pools, converters
  bool encodeVideo(AVFrame* frame);
  bool encodeAudioFifo(bool flush);
  bool drain(AVCodecContext* encoder, AVStream* stream);
  void fail();
  void discard();

  uint64_t videoAverageBitRate_ = 8000000;
  float audioSampleRate_ = 44100.0f;
  int audioNumberOfChannels_ = 2;
  uint64_t audioEncoderBitRate_ = 128000;
  uint32_t pixelFormatType_ = PixelFormat::k32BGRA;
  int keyFrameInterval_ = 15;
  bool moovFirst_ = true;
  std::string h264Profile_ = "baseline";
  double expectedFrameRate_ = 30.0;
  ColourDescription colourDescription_ = ColourDescription::bt709();

  int status_ = kUnknown;
  std::unique_ptr<Output> output_;
};
