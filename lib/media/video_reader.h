// GLTKVideoReader: pull-style movie decoding. Describes a movie (first picture's size, duration, nominal
// frame rate, audio rate) and, once started, hands out one decoded picture (scaled to the play size, in
// the chosen pixel format) or one buffer of mixed 16-bit PCM audio per call, each with its presentation
// time. Audio is never read more than a given limit ahead of the last picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/colour_description.h"
#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/pixel_format.h"
#include "media/sample_buffer.h"

class GLTKVideoReader {
public:
  // The decoding pass's status, as mediaStatus() reports it.
  enum Status : int { kUnknown = 0, kReading = 1, kCompleted = 2, kFailed = 3, kCancelled = 4 };

  // The buffers handed to a block are the reader's; a block that keeps one holds on to its reference.
  using FrameBlock = std::function<void(const PixelBufferRef& image, MediaTime time)>;
  using AudioBlock = std::function<void(const SampleBufferRef& buffer, MediaTime time)>;

  GLTKVideoReader();
  ~GLTKVideoReader();
  GLTKVideoReader(const GLTKVideoReader&) = delete;
  GLTKVideoReader& operator=(const GLTKVideoReader&) = delete;

  // Size of the first decoded picture (kept as the caller set it when no picture can be decoded),
  // duration and nominal frame rate of the first video track. Also sets audioSampleRate() to the first
  // audio track's rate, or 0 without audio. Leaves no decoding pass open.
  bool describeSource(const std::string& path, MediaSize& size, MediaTime& duration, float& nominalFrameRate);

  bool start(const std::string& path, MediaSize playSize);
  // Starts decoding `timeRange` of the movie (the invalid range: all of it). A play size of 0 × 0 keeps
  // the source's size.
  bool start(const std::string& path, MediaSize playSize, MediaTimeRange timeRange);
  // Delivers the next picture. False at the end of the pictures, on failure, or when not reading.
  bool loadNextFrame(const FrameBlock& block);
  // Delivers the next audio buffer, or the audio-ahead marker when audio is already more than
  // `precedingLimit` seconds ahead of the last picture. True without calling anything for a movie
  // without sound.
  bool loadNextAudio(float precedingLimit, const AudioBlock& block);
  // Ends the decoding pass (a pass still reading becomes Cancelled). The reader can be started again.
  void stop();

  bool hasAudioTrack() const { return hasAudio_; }
  int mediaStatus() const { return status_; }
  std::string mediaStatusWithNSString() const { return mediaStatusName(status_); }
  static std::string mediaStatusName(int status);

  // Steps of start().
  bool setupFrameReader();
  bool setupAudioReader();
  bool setupAudioPlayer() { return true; }

  MediaTime currentFrameTime() const;
  MediaTime currentAudioTime() const { return currentAudioTime_; }
  float nominalFrameRate() const { return nominalFrameRate_; }
  // The first video track's matrix, primaries and transfer as its pictures are decoded: what the stream
  // says, and where it says nothing, what decoding assumes (see ColourDescription::resolved). Pictures
  // handed out are tagged with it; YCbCr ones keep the source's matrix. Known after describeSource() or
  // start().
  ColourDescription colourDescription() const { return colourDescription_; }

  float audioSampleRate() const { return audioSampleRate_; }
  void setAudioSampleRate(float value) { audioSampleRate_ = value; }
  int audioNumberOfChannels() const { return audioNumberOfChannels_; }
  // The first audio track's own channel count (0 without audio), read by open().
  int sourceAudioChannels() const { return sourceAudioChannels_; }
  void setAudioNumberOfChannels(int value) { audioNumberOfChannels_ = value; }
  uint32_t pixelFormatType() const { return pixelFormatType_; }
  void setPixelFormatType(uint32_t value) { pixelFormatType_ = value; }
  // Whether the video decoder runs on threads of its own (the default); a reader that only has to
  // keep ahead of a slower consumer decodes on the calling thread and keeps no frames in flight.
  void setThreadedDecoding(bool value) { threadedDecoding_ = value; }

private:
  struct Pass;  // one decoding pass: demuxers, decoders, scaler, pool
  enum class Next { kFrame, kEnd, kError };
  Next decodeNextFrame();
  void updateStatus();
  void failPass(const char* operation, const std::string& why);

  float audioSampleRate_ = 44100.0f;
  int audioNumberOfChannels_ = 2;
  int sourceAudioChannels_ = 0;
  uint32_t pixelFormatType_ = PixelFormat::k32BGRA;
  bool threadedDecoding_ = true;
  float nominalFrameRate_ = 0;
  ColourDescription colourDescription_ = ColourDescription{}.resolved(0);

  std::string path_;
  MediaSize playSize_;
  MediaTimeRange timeRange_;
  bool hasAudio_ = false;
  int status_ = kUnknown;
  mutable std::mutex timeLock_;  // currentFrameTime is read from other threads
  MediaTime currentFrameTime_ = MediaTime::zero();
  MediaTime currentAudioTime_ = MediaTime::zero();
  std::unique_ptr<Pass> pass_;
};
