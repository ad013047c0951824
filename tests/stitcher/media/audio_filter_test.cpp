// AudioFilter: frames run across buffer boundaries exactly as over one continuous sound, the carried-over
// samples, the attenuation and its truncation, and the progress line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stitcher/media/audio_filter.h"

namespace {

// Tone bursts over steady noise: what the denoiser is for, so its output differs from its input.
std::vector<int16_t> noisyBursts(size_t n) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 600.0f);
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const bool burst = (i / 8000) % 2 == 1;
    const double tone = burst ? 9000.0 * std::sin(2 * M_PI * 440.0 * double(i) / 32000) : 0.0;
    s[i] = static_cast<int16_t>(std::clamp(tone + noise(random), -32768.0, 32767.0));
  }
  return s;
}

int16_t attenuate(int16_t v) { return static_cast<int16_t>(static_cast<float>(v) * 0.9f); }

// The filter run by hand over the whole sound in 1024-sample frames from its first sample (the last one
// padded with zeros).
std::vector<int16_t> reference(const std::vector<int16_t>& input, int32_t level) {
  AudioFilter filter;
  filter.init(level);
  std::vector<int16_t> s(input.size() + AudioFilter::kFrameSize, 0);
  for (size_t i = 0; i < input.size(); ++i) s[i] = attenuate(input[i]);
  for (size_t p = 0; p < input.size(); p += AudioFilter::kFrameSize) filter.filter(s.data() + p, AudioFilter::kFrameSize);
  s.resize(input.size());
  return s;
}

// Feeds `input` in buffers of the given sizes, each with the look-ahead the transcoder gives: the first
// min(tap, next size) samples of the next buffer, zeros after that.
std::vector<int16_t> throughBuffers(AudioFilter& filter, const std::vector<int16_t>& input,
                                    const std::vector<size_t>& sizes, std::vector<size_t>* pendingAfter = nullptr) {
  std::vector<int16_t> out;
  size_t start = 0;
  for (size_t b = 0; b < sizes.size(); ++b) {
    const size_t g = sizes[b];
    const size_t next = b + 1 < sizes.size() ? sizes[b + 1] : 0;
    const size_t l = std::min(filter.tap(), next);
    std::vector<int16_t> scratch(g + filter.tap(), 0);
    std::copy_n(input.begin() + ptrdiff_t(start), g + l, scratch.begin());
    filter.process(-1.0f, scratch.data(), g, g + l);
    out.insert(out.end(), scratch.begin(), scratch.begin() + ptrdiff_t(g));
    if (pendingAfter) pendingAfter->push_back(filter.pendingCount());
    start += g;
  }
  return out;
}

TEST(AudioFilter, BufferSizesDoNotChangeTheResult) {
  const std::vector<std::vector<size_t>> plans = {
      std::vector<size_t>(20, 1024),
      std::vector<size_t>(14, 1500),
      {4096, 4096, 4096, 1024, 2048, 3000, 1100, 4096, 1},
      {1024, 1023, 1025, 2047, 2049, 3333, 5000, 4096, 777},
  };
  for (const auto& plan : plans) {
    size_t n = 0;
    for (size_t s : plan) n += s;
    const std::vector<int16_t> input = noisyBursts(n);
    const std::vector<int16_t> expected = reference(input, -30);
    AudioFilter filter;
    filter.init(-30);
    const std::vector<int16_t> out = throughBuffers(filter, input, plan);
    EXPECT_EQ(out, expected) << "plan of " << plan.size() << " buffers starting " << plan[0];
    EXPECT_EQ(filter.total(), n);
    EXPECT_NE(out, std::vector<int16_t>(input.begin(), input.end()));
  }
}

TEST(AudioFilter, CarriesOverWhatTheStraddlingFrameProcessed) {
  const std::vector<int16_t> input = noisyBursts(1024 * 4);
  {
    AudioFilter filter;
    filter.init(-20);
    std::vector<size_t> pending;
    throughBuffers(filter, input, {1024, 1024, 1024, 1024}, &pending);
    EXPECT_THAT(pending, testing::ElementsAre(0u, 0u, 0u, 0u));
  }
  {
    // First call: two frames, the second ends 548 samples into the look-ahead. Second call: places those
    // 548, runs frames from 548 and ends 72 samples into the next buffer.
    AudioFilter filter;
    filter.init(-20);
    std::vector<size_t> pending;
    throughBuffers(filter, noisyBursts(3000 + 1024), {1500, 1500, 1024}, &pending);
    EXPECT_THAT(pending, testing::ElementsAre(548u, 72u, 0u));
  }
}

TEST(AudioFilter, ShortNextBufferNeverCarriesPaddingIntoTheOneAfter) {
  // 1500 + 300: the straddling frame needs 548 samples of look-ahead but the next buffer has 300. Its
  // output beyond those 300 came from padding and must not overwrite the third buffer's samples.
  const std::vector<size_t> plan = {1500, 300, 1500};
  std::vector<int16_t> input(3300);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(9000 * std::sin(2 * M_PI * 440.0 * double(i) / 32000));
  AudioFilter filter;
  filter.init(-20);
  std::vector<size_t> pending;
  const std::vector<int16_t> out = throughBuffers(filter, input, plan, &pending);
  EXPECT_EQ(pending[1], 0u);
  double energy = 0;
  for (size_t i = 1800; i < 1800 + 248; ++i) energy += double(out[i]) * out[i];
  EXPECT_GT(std::sqrt(energy / 248), 1000.0);  // the tone, not filtered zeros
}

TEST(AudioFilter, LevelZeroOnlyAttenuatesWithTruncationAndPrintsNothing) {
  AudioFilter filter;
  filter.init(0);
  std::vector<int16_t> s = {-1000, 1, -1, 10, 32767, -32768, 0, 999};
  testing::internal::CaptureStdout();
  filter.process(2.5f, s.data(), 6, s.size());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(s, testing::ElementsAre(-900, 0, 0, 9, 29490, -29491, 0, 899));
  EXPECT_EQ(filter.total(), 6u);
  EXPECT_EQ(filter.pendingCount(), 0u);
}

TEST(AudioFilter, ProgressLineOnlyForNonNegativeSeconds) {
  AudioFilter filter;
  filter.init(-20);
  std::vector<int16_t> s(2048, 0);
  testing::internal::CaptureStdout();
  filter.process(-1.0f, s.data(), 1024, 1024);
  filter.process(1.5f, s.data(), 1024, 1024);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "processing audio ----- 1.50\r");
}

TEST(AudioFilter, InitStartsAFreshMovie) {
  AudioFilter filter;
  EXPECT_EQ(filter.level(), -20);
  EXPECT_EQ(filter.tap(), 1024u);
  std::vector<int16_t> s(1500 + 1024, 100);
  filter.process(-1.0f, s.data(), 1500, s.size());
  EXPECT_EQ(filter.pendingCount(), 548u);
  filter.init(-15);
  EXPECT_EQ(filter.total(), 0u);
  EXPECT_EQ(filter.pendingCount(), 0u);
  EXPECT_EQ(filter.level(), -15);
}

TEST(AudioFilter, EmptyBufferKeepsOnlyTheSuppliedLookAhead) {
  AudioFilter filter;
  filter.init(-20);
  std::vector<int16_t> s(1024, 1000);
  filter.process(-1.0f, s.data(), 0, 0);
  EXPECT_EQ(filter.pendingCount(), 0u);
  filter.process(-1.0f, s.data(), 0, 1024);
  EXPECT_EQ(filter.pendingCount(), 1024u);
}

}  // namespace
