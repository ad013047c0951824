// A shaking camera with known motion: small quick rotations about all three axes (a sum of a few
// sines between about 2 and 7 Hz, different per axis and per seed) on top of a slow pan. Every
// frame's true attitude is known, so an image stabiliser's estimates can be checked against it.
#pragma once

#include <cstdint>

#include "tools/camsynth/camera_model.h"

namespace camsynth {

struct CameraShake {
  double amplitudeDegrees = 0;  // peak of each axis's shake (roughly; the sines may add up to it)
  double panDegreesPerSecond = 0;
  uint32_t seed = 1;

  // The shake alone, in degrees per axis, at `seconds`.
  Attitude shake(double seconds) const;
  // The slow pan alone (yaw only).
  Attitude pan(double seconds) const;
  // Pan plus shake: the camera's attitude.
  Attitude at(double seconds) const;
};

// `base` with the shake of `shake` added (the pan of `shake` is ignored: `base` keeps its own).
Attitude addShake(const Attitude& base, const CameraShake& shake, double seconds);

}  // namespace camsynth
