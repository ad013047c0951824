// Sample buffers over AVFrame (format S16, interleaved) and the audio-ahead marker.
#include "media/sample_buffer.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {
// Builds blocks of 16-bit audio and reads their properties straight from the AVFrame underneath.
// create() checks its limits before allocating, so the casts and byte counts below stay in range:
// the largest block, 2^24 frames of 8 channels, takes 268435456 bytes. The marker is a buffer
// around an empty frame, so samples() gives null and frameCount() gives 0 for it.
constexpr int kMaxChannels = 8;
constexpr int kMaxSampleRate = 768000;
constexpr size_t kMaxFrames = size_t{1} << 24;
}  // namespace

SampleBufferRef SampleBuffer::create(size_t frameCount, int channels, int sampleRate, MediaTime presentationTime) {
  if (frameCount == 0 || frameCount > kMaxFrames || channels < 1 || channels > kMaxChannels || sampleRate < 1 ||
      sampleRate > kMaxSampleRate)
    return nullptr;
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = sampleRate;
  frame->nb_samples = static_cast<int>(frameCount);
  av_channel_layout_default(&frame->ch_layout, channels);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  // Interleaved samples all lie in plane 0, so 1024 stereo frames are 4096 bytes there.
  std::memset(frame->data[0], 0, frameCount * static_cast<size_t>(channels) * sizeof(int16_t));
  return std::make_shared<SampleBuffer>(std::move(frame), presentationTime);
}

const SampleBufferRef& SampleBuffer::audioAheadMarker() {
  static const SampleBufferRef marker = std::make_shared<SampleBuffer>(FramePtr(av_frame_alloc()), MediaTime::invalid());
  return marker;
}

int16_t* SampleBuffer::samples() const {
  return frame_->data[0] ? reinterpret_cast<int16_t*>(frame_->data[0]) : nullptr;
}

size_t SampleBuffer::frameCount() const { return frame_->nb_samples > 0 ? static_cast<size_t>(frame_->nb_samples) : 0; }

int SampleBuffer::channels() const { return frame_->ch_layout.nb_channels; }

int SampleBuffer::sampleRate() const { return frame_->sample_rate; }
