// Per-frame attitude of the synthetic camera.
#include "tools/camsynth/camera_motion.h"

#include <cmath>

#include "tools/camsynth/camera_shake.h"

namespace camsynth {

Attitude CameraMotion::at(double seconds) const {
  Attitude a;
  const double phase = 2.0 * kPi * wobbleHz * seconds;
  a.roll = roll + wobbleDegrees * std::sin(phase);
  // Subtracting sin(1.0) cancels the phase offset at time 0, so the movie starts at exactly the
  // configured pitch. The swing is therefore lopsided: an amplitude of 8 moves pitch between about
  // -14.7 and +1.3 degrees around it.
  a.pitch = pitch + wobbleDegrees * std::sin(0.7 * phase + 1.0) - wobbleDegrees * std::sin(1.0);
  // Wraps the heading into [-180, 180]: 190 becomes -170.
  a.yaw = std::remainder(yawStart + yawPerSecond * seconds, 360.0);
  // The pan is 0 because yawPerSecond already turns the camera. Shake comes after the wrap, so yaw
  // can end slightly beyond ±180.
  if (shakeDegrees != 0) a = addShake(a, CameraShake{shakeDegrees, 0.0, shakeSeed}, seconds);
  return a;
}

bool CameraMotion::preset(const std::string& name, CameraMotion& motion) {
  // The reset comes before the name is compared, so the caller's motion is overwritten even when
  // the result is false.
  motion = CameraMotion{};
  if (name == "level") return true;
  if (name == "tilt") {
    motion.roll = 10.0;
    motion.pitch = 5.0;
    return true;
  }
  if (name == "wobble") {
    motion.wobbleDegrees = 8.0;
    return true;
  }
  if (name == "yaw") {
    motion.yawPerSecond = 30.0;
    return true;
  }
  return false;
}

}  // namespace camsynth
