// The movie's sound: short tone bursts over steady noise, so that the stitcher's noise filter has
// a stationary part to remove and a signal to keep. Interleaved signed 16-bit samples; the same
// seed always gives the same samples.
#pragma once

#include <cstdint>
#include <vector>

namespace camsynth {

struct AudioSettings {
  int sampleRate = 48000;
  int channels = 2;             // 1 or 2
  double noiseLevel = 0.03;     // peak of the noise, relative to full scale
  double toneLevel = 0.3;       // peak of a burst
  double burstSeconds = 0.25;   // a burst every second, starting at 0.25 s
  uint32_t seed = 1;
};

// `frames` sample frames (one sample per channel each), interleaved.
std::vector<int16_t> synthesizeAudio(const AudioSettings& settings, int64_t frames);

// Tone frequency of a channel's bursts, in Hz (channels differ so that a swap shows).
double burstFrequency(int channel);
// Whether the bursts are sounding at `seconds` (outside the fade ramps).
bool burstActive(const AudioSettings& settings, double seconds);

}  // namespace camsynth
