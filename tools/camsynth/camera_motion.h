// How the synthetic camera moves during a movie: a constant tilt, a slow roll/pitch wobble and a
// steady turn (yaw), and optionally a quick shake, combined into one attitude per frame (angles as
// in camera_model.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/camsynth/camera_model.h"

namespace camsynth {

struct CameraMotion {
  double roll = 0;            // constant tilt, degrees
  double pitch = 0;
  double wobbleDegrees = 0;   // amplitude of the roll/pitch wobble
  double wobbleHz = 0.25;     // its frequency (pitch runs at 0.7 × this, out of phase)
  double yawStart = 0;        // heading at time 0, degrees
  double yawPerSecond = 0;    // turning rate, degrees per second
  double shakeDegrees = 0;    // quick shake about all three axes (camera_shake.h), roughly this peak
  uint32_t shakeSeed = 1;

  // Attitude at `seconds` into the movie.
  Attitude at(double seconds) const;

  // The named presets of the command line: "level", "tilt", "wobble", "yaw". False for another name.
  static bool preset(const std::string& name, CameraMotion& motion);
};

}  // namespace camsynth
