// The procedural world every camsynth movie films: a smooth colour field with large soft-edged
// checkers, a dark horizon line at latitude 0, a red marker at longitude 0 (above the horizon only)
// with a yellow disc to its right (so that flips and mirrors show), and fine noise texture for seam
// and feature tracking. It is a pure function of the direction, so every lens and every expected
// picture sees the same world.
#pragma once

#include <cstdint>

#include "tools/camsynth/geometry.h"

namespace camsynth {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0 … 255
};

class WorldScene {
public:
  explicit WorldScene(uint32_t seed = 1) : seed_(seed) {}
  // Colour seen along a unit direction of the world frame (see camera_model.h).
  Rgb colour(Vec3 direction) const;

  // Where the landmarks are, in degrees, for tests that look for them.
  static constexpr double kMarkerLongitude = 0.0;
  static constexpr double kMarkerHalfWidth = 1.5;      // degrees of longitude either side
  static constexpr double kMarkerTop = 45.0;           // latitude of the marker's upper end
  static constexpr double kDiscLongitude = 20.0;
  static constexpr double kDiscLatitude = 20.0;
  static constexpr double kDiscRadius = 5.0;           // angular radius
  static constexpr double kHorizonHalfWidth = 0.6;     // degrees of latitude either side of 0

private:
  double valueNoise(Vec3 p) const;
  uint32_t seed_;
};

}  // namespace camsynth
