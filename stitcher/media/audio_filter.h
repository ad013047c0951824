// AudioFilter: removes stationary noise (wind, handling) from the movie's mono 16-bit sound with the
// speexdsp preprocessor while the movie is transcoded. The preprocessor works on fixed frames of 1024
// samples; audio arrives in buffers of any length, so frames run straight across buffer boundaries: the
// frame that straddles a buffer's end is completed from the caller's look-ahead (the first samples of
// the next buffer), and the processed samples that belong to the next buffer are kept and put in place
// when it arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct SpeexPreprocessState_;

class AudioFilter {
public:
  static constexpr size_t kFrameSize = 1024;
  static constexpr int kSampleRate = 32000;
  static constexpr int32_t kDefaultLevel = -20;

  AudioFilter();

  // Before each movie: clears the carried-over samples and the count, and sets the suppression in dB
  // (negative; 0 switches the filter off, leaving only the 0.9 attenuation).
  void init(int32_t level);
  // Look-ahead samples the caller must supply after the current buffer.
  size_t tap() const { return kFrameSize; }
  // Runs one preprocessor frame in place on samples[0 … 1023]; returns min(n, 1024).
  size_t filter(int16_t* samples, size_t n);
  // Filters one buffer in place. `samples` holds the `count` samples of the current buffer followed by up
  // to tap() samples of the next one, `available` in all; it has room for count + tap() samples, the
  // missing look-ahead filled with zeros. Only the first `count` samples are the result. A negative
  // `seconds` keeps the progress line off the console.
  void process(float seconds, int16_t* samples, size_t count, size_t available);

  int32_t level() const { return level_; }
  uint64_t total() const { return total_; }
  size_t pendingCount() const { return pendingCount_; }

private:
  struct StateFree {
    void operator()(SpeexPreprocessState_* state) const;
  };
  std::unique_ptr<SpeexPreprocessState_, StateFree> state_;
  int32_t level_ = kDefaultLevel;
  std::array<int16_t, kFrameSize> pending_{};
  size_t pendingCount_ = 0;
  uint64_t total_ = 0;
};
