// Reference-counted block of decoded audio: interleaved signed 16-bit samples at one rate, with the
// presentation time of its first sample. Also the audio-ahead marker, the one reserved buffer value that
// tells the audio path "audio is already far enough ahead; nothing was read this time".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/av_handles.h"
#include "media/media_time.h"

class SampleBuffer;
using SampleBufferRef = std::shared_ptr<SampleBuffer>;

class SampleBuffer {
public:
  // A zeroed buffer of `frameCount` sample frames; none for a count of 0, a channel count outside 1…8
  // or a rate outside 1…768000.
  static SampleBufferRef create(size_t frameCount, int channels, int sampleRate, MediaTime presentationTime);
  // The marker. It holds no samples; only identity matters (compare with isAudioAheadMarker).
  static const SampleBufferRef& audioAheadMarker();

  int16_t* samples() const;
  size_t frameCount() const;  // samples per channel
  size_t sampleCount() const { return frameCount() * static_cast<size_t>(channels()); }
  int channels() const;
  int sampleRate() const;
  MediaTime presentationTime() const { return presentationTime_; }
  MediaTime duration() const { return MediaTime::make(static_cast<int64_t>(frameCount()), sampleRate()); }
  AVFrame* frame() const { return frame_.get(); }

  SampleBuffer(FramePtr frame, MediaTime presentationTime)
      : frame_(std::move(frame)), presentationTime_(presentationTime) {}

private:
  FramePtr frame_;
  MediaTime presentationTime_;
};

inline bool isAudioAheadMarker(const SampleBufferRef& buffer) {
  return buffer != nullptr && buffer == SampleBuffer::audioAheadMarker();
}
