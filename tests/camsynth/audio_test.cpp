// The synthetic sound: bursts where they are announced, noise everywhere, channels told apart, and
// the same samples every time.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/camsynth/audio_synth.h"

namespace camsynth {
namespace {

// Root mean square of one channel over [from, to) seconds.
double rms(const std::vector<int16_t>& s, const AudioSettings& settings, int channel, double from, double to) {
  double sum = 0;
  int n = 0;
  // The range is half open and n counts frames, not samples. At 16000 Hz, 0.6 to 0.9 s covers
  // frames 9600 to 14399, so n is 4800. The range must hold at least one frame, or the division by
  // n gives NaN.
  for (int64_t i = static_cast<int64_t>(from * settings.sampleRate); i < static_cast<int64_t>(to * settings.sampleRate); ++i, ++n) {
    // Channels are interleaved, and dividing by 32767 puts full scale at 1.0.
    const double v = s[static_cast<size_t>(i) * settings.channels + channel] / 32767.0;
    sum += v * v;
  }
  return std::sqrt(sum / n);
}

// Correlation of one channel with a tone over [from, to).
double toneAmplitude(const std::vector<int16_t>& s, const AudioSettings& settings, int channel, double hz, double from, double to) {
  double re = 0, im = 0;
  int n = 0;
  for (int64_t i = static_cast<int64_t>(from * settings.sampleRate); i < static_cast<int64_t>(to * settings.sampleRate); ++i, ++n) {
    const double t = static_cast<double>(i) / settings.sampleRate;
    const double v = s[static_cast<size_t>(i) * settings.channels + channel] / 32767.0;
    re += v * std::cos(2 * M_PI * hz * t);
    im += v * std::sin(2 * M_PI * hz * t);
  }
  // Using both cosine and sine makes the result independent of the tone's phase. A tone of
  // amplitude A averages to A/2 here, hence the factor 2.
  return 2 * std::hypot(re, im) / n;
}

TEST(CamsynthAudio, BurstsOverNoiseWithADifferentToneOnEachChannel) {
  AudioSettings settings;
  settings.sampleRate = 16000;
  const auto s = synthesizeAudio(settings, 2 * settings.sampleRate);
  // The length argument counts frames: 32000 frames on two channels give 64000 samples.
  ASSERT_EQ(s.size(), static_cast<size_t>(2 * settings.sampleRate * 2));
  EXPECT_TRUE(burstActive(settings, 1.3));
  EXPECT_FALSE(burstActive(settings, 1.8));
  for (int ch = 0; ch < 2; ++ch) {
    const double noise = rms(s, settings, ch, 0.6, 0.9);
    EXPECT_GT(noise, 0.005) << "the noise never stops";
    EXPECT_LT(noise, 0.03);
    EXPECT_NEAR(toneAmplitude(s, settings, ch, burstFrequency(ch), 1.30, 1.45), settings.toneLevel, 0.02);
    // 1 - ch picks the other channel's tone, so swapped or mixed channels fail here.
    EXPECT_LT(toneAmplitude(s, settings, ch, burstFrequency(1 - ch), 1.30, 1.45), 0.02);
  }
  EXPECT_EQ(s, synthesizeAudio(settings, 2 * settings.sampleRate));
  settings.seed = 2;
  EXPECT_NE(s, synthesizeAudio(settings, 2 * settings.sampleRate));
}

TEST(CamsynthAudio, MonoAndEmptyRequests) {
  AudioSettings settings;
  settings.channels = 1;
  EXPECT_EQ(synthesizeAudio(settings, 480).size(), 480u);
  EXPECT_TRUE(synthesizeAudio(settings, 0).empty());
  // A negative frame count must give an empty result, not become a huge unsigned size.
  EXPECT_TRUE(synthesizeAudio(settings, -5).empty());
}

}  // namespace
}  // namespace camsynth
