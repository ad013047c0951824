// Deterministic shake: per axis three sines whose frequencies and phases come from the seed.
#include "tools/camsynth/camera_shake.h"

#include <cmath>

namespace camsynth {
namespace {

// Scrambles the bits so that neighbouring inputs give unrelated values. Each step is invertible
// modulo 2^32, so different inputs never collide; 0 maps to 0.
uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// A value in [0, 1) from the seed and two small indices.
double unit(uint32_t seed, int axis, int term, int which) {
  // The indices used here (axis 0-2, term 0-2, which 0-1) pack into distinct numbers from 0 to
  // 221, so no two draws for one seed share a hash input. Dividing by 2^32 keeps the result below
  // 1.
  return mix(seed * 0x9E3779B9u + static_cast<uint32_t>(axis * 97 + term * 13 + which)) / 4294967296.0;
}

// Each sine has a frequency in [2, 7) Hz and weight one third, so the sum stays within ±1 and the
// caller's amplitude is an upper bound. The value at time 0 is generally not zero.
double axisShake(uint32_t seed, int axis, double seconds) {
  double v = 0;
  for (int term = 0; term < 3; ++term) {
    const double hz = 2.0 + 5.0 * unit(seed, axis, term, 0);
    const double phase = 2.0 * kPi * unit(seed, axis, term, 1);
    v += std::sin(2.0 * kPi * hz * seconds + phase) / 3.0;
  }
  return v;
}

}  // namespace

Attitude CameraShake::shake(double seconds) const {
  Attitude a;
  a.roll = amplitudeDegrees * axisShake(seed, 0, seconds);
  a.pitch = amplitudeDegrees * axisShake(seed, 1, seconds);
  a.yaw = amplitudeDegrees * axisShake(seed, 2, seconds);
  return a;
}

Attitude CameraShake::pan(double seconds) const {
  Attitude a;
  a.yaw = panDegreesPerSecond * seconds;
  return a;
}

// The pan enters once, as the base; the copy with its pan cleared supplies only the shake.
Attitude CameraShake::at(double seconds) const {
  CameraShake noPan = *this;
  noPan.panDegreesPerSecond = 0;
  return addShake(pan(seconds), noPan, seconds);
}

// Adds angle by angle instead of composing rotations, and does not wrap the yaw.
Attitude addShake(const Attitude& base, const CameraShake& shake, double seconds) {
  const Attitude s = shake.shake(seconds);
  return {base.roll + s.roll, base.pitch + s.pitch, base.yaw + s.yaw};
}

}  // namespace camsynth
