// Tone bursts over white noise, from a fixed-seed generator of our own (no library distribution,
// whose output may differ between builds).
#include "tools/camsynth/audio_synth.h"

#include <algorithm>
#include <cmath>

namespace camsynth {
namespace {

// Mixes a gated sine tone per channel with uniform noise and rounds the sum to 16-bit samples.
// synthesizeAudio takes one envelope value per frame from burstEnvelope, while a single XorShift
// runs on through all channels, so the order of the loops is part of the reproducible output.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBurstStart = 0.25;  // seconds into every second
constexpr double kFade = 0.01;        // ramp at each end of a burst

struct XorShift {
  uint64_t state;
  // The added 1 keeps seed 0 from giving a zero state, which the shifts and XORs could never
  // leave.
  explicit XorShift(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double uniform() {  // [−1, 1)
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

double burstEnvelope(const AudioSettings& settings, double seconds) {
  const double t = seconds - std::floor(seconds) - kBurstStart;
  if (t < 0 || t > settings.burstSeconds) return 0.0;
  // The lowest of the two ramps and 1 wins: 0.005 s into a burst of 0.25 s gives 0.005 / 0.01 =
  // 0.5.
  return std::min({1.0, t / kFade, (settings.burstSeconds - t) / kFade});
}

}  // namespace

double burstFrequency(int channel) { return channel == 0 ? 1000.0 : 1500.0; }

bool burstActive(const AudioSettings& settings, double seconds) { return burstEnvelope(settings, seconds) >= 1.0; }

std::vector<int16_t> synthesizeAudio(const AudioSettings& settings, int64_t frames) {
  std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(frames, 0)) * settings.channels);
  XorShift noise(settings.seed);
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / settings.sampleRate;
    const double envelope = burstEnvelope(settings, t);
    for (int c = 0; c < settings.channels; ++c) {
      const double tone = envelope * settings.toneLevel * std::sin(kTwoPi * burstFrequency(c) * t);
      const double v = tone + settings.noiseLevel * noise.uniform();
      // Clamping first keeps loud settings within ±32767 so that the cast cannot wrap.
      samples[static_cast<size_t>(i) * settings.channels + c] =
          static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
  }
  return samples;
}

}  // namespace camsynth
