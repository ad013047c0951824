// The noise filter on the speexdsp preprocessor.
#include "stitcher/media/audio_filter.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>

#include "gltk/console.h"

void AudioFilter::StateFree::operator()(SpeexPreprocessState_* state) const { speex_preprocess_state_destroy(state); }

AudioFilter::AudioFilter() : state_(speex_preprocess_state_init(static_cast<int>(kFrameSize), kSampleRate)) {
  spx_int32_t off = 0;
  spx_int32_t on = 1;
  spx_int32_t level = level_;
  speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
}

void AudioFilter::init(int32_t level) {
  total_ = 0;
  pendingCount_ = 0;
  level_ = level;
  spx_int32_t value = level;
  speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &value);
}

size_t AudioFilter::filter(int16_t* samples, size_t n) {
  speex_preprocess_run(state_.get(), samples);
  return std::min(n, kFrameSize);
}

void AudioFilter::process(float seconds, int16_t* samples, size_t count, size_t available) {
  total_ += count;
  // Every sample is attenuated exactly once, the look-ahead copy included (its processed samples may be
  // what ends up in the next buffer). Single precision, truncated toward zero.
  for (size_t i = 0; i < available; ++i) samples[i] = static_cast<int16_t>(static_cast<float>(samples[i]) * 0.9f);
  if (level_ == 0) return;
  if (seconds >= 0) {
    GLTK::Console::progress(L"processing audio ----- %0.2f\r", static_cast<double>(seconds));
  }
  // Carried-over samples may only come from look-ahead the caller really supplied: beyond it the frame
  // saw padding, and its output must not replace samples of a buffer after the next one.
  const size_t lookAhead = available > count ? available - count : 0;
  size_t p = 0;
  size_t r = count;
  if (pendingCount_ > 0) {
    const size_t e = std::min(pendingCount_, r);
    std::memcpy(samples, pending_.data(), e * sizeof(int16_t));
    std::memmove(pending_.data(), pending_.data() + e, (pendingCount_ - e) * sizeof(int16_t));
    pendingCount_ -= e;
    r -= e;
    if (r == 0) return;
    p = e;
  } else if (r == 0) {
    pendingCount_ = std::min(kFrameSize, lookAhead);
    std::memcpy(pending_.data(), samples, pendingCount_ * sizeof(int16_t));
    return;
  }
  size_t n = 0;
  while (r > 0) {
    n = std::min(r, kFrameSize);
    speex_preprocess_run(state_.get(), samples + p);
    p += n;
    r -= n;
  }
  if (n == kFrameSize) return;
  pendingCount_ = std::min(kFrameSize - n, lookAhead);
  std::memcpy(pending_.data(), samples + p, pendingCount_ * sizeof(int16_t));
}
