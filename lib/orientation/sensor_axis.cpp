// Per-sample and per-frame accelerometer vectors, corrected with the calibration header.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "orientation/accel_sensor_stream_embed.h"

namespace {

// An overflowing product has two nonzero factors, so their signs alone decide which end of the
// range it is held at.
int64_t saturatedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return r;
}

}  // namespace

GLTK::Vector3 AccelSensorStreamEmbed::axis(int index) const {
  if (samples_.empty()) return {};
  const int64_t last = static_cast<int64_t>(samples_.size()) - 1;
  // An index outside the stream is held at its ends: -3 gives the first sample, one past the end
  // gives the last.
  const auto& s = samples_[static_cast<size_t>(std::clamp<int64_t>(index, 0, last))];
  const int64_t x = int64_t{s.x} + header_[6];
  const int64_t y = int64_t{s.y} + header_[7];
  int64_t z = int64_t{s.z} + header_[8];
  if (header_[9] != 0) {
    // Temperature in degrees, then the z drift relative to 25 degrees, both in the camera's integer steps.
    const int64_t T = (int64_t{s.temperature} * header_[2] + header_[3]) / 100;
    // With T at 35 and header_[4] at 50, (25 - 35) * 50 / 100 gives -5, and the drift added to z
    // is -80.
    const int64_t d = saturatedMul(25 - T, header_[4]) / 100;
    const int64_t drift = saturatedMul(d, 16);
    if (__builtin_add_overflow(z, drift, &z)) z = drift < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

GLTK::Vector3 AccelSensorStreamEmbed::axis_with_oversample_ratio(int frame, int window) const {
  const int64_t count = static_cast<int64_t>(samples_.size());
  const int64_t ratio = header_[11];
  const int64_t centre = int64_t{frame} * ratio;
  int64_t last = std::min(centre + window, count - 1);
  // Catches an empty stream, where count - 1 is -1, before the clamp below would get an upper
  // bound under its lower one.
  if (last < 0) return {};
  const int64_t first = std::clamp<int64_t>(centre - window, 0, count - 1);
  // A negative window puts first behind last; the result is then the zero vector.
  if (first > last) return {};
  double x = 0, y = 0, z = 0;
  for (int64_t i = first; i <= last; ++i) {
    const GLTK::Vector3 a = axis(static_cast<int>(i));
    x += a.x;
    y += a.y;
    z += a.z;
  }
  // Divides by the samples really taken: frame 10, ratio 2 and window 3 span 17 to 23, but with 20
  // samples the mean is over 17 to 19.
  const double n = static_cast<double>(last - first + 1);
  return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)};
}

int AccelSensorStreamEmbed::compass_with_oversample_ratio(int frame) const {
  const int64_t index = int64_t{frame} * header_[11];
  // Unlike axis(), an index out of range is not clamped but gives 0, which a heading of zero gives
  // as well.
  if (index < 0 || index >= static_cast<int64_t>(samples_.size())) return 0;
  return samples_[static_cast<size_t>(index)].compass;
}
