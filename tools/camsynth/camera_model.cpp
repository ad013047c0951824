// Conversions between directions, longitude/latitude, equirectangular pixels and camera attitudes.
#include "tools/camsynth/camera_model.h"

#include <algorithm>

namespace camsynth {

// The minus on y follows from +Y lying at longitude -90°: longitude 90° at latitude 0 gives (0,
// -1, 0).
Vec3 directionFromLonLat(double longitude, double latitude) {
  const double c = std::cos(latitude);
  return {c * std::cos(longitude), -c * std::sin(longitude), std::sin(latitude)};
}

// Undoes directionFromLonLat, hence the negated y. Dividing by the length accepts other than unit
// vectors, but not zero; the clamp keeps rounding from pushing asin out of its domain.
void lonLatFromDirection(Vec3 d, double& longitude, double& latitude) {
  longitude = std::atan2(-d.y, d.x);
  latitude = std::asin(std::clamp(d.z / length(d), -1.0, 1.0));
}

// With width 4, column 0 has its centre at (0.125 - 0.5) · 360° = -135°.
Vec3 equirectDirection(int column, int row, int width, int height) {
  const double longitude = ((column + 0.5) / width - 0.5) * 2.0 * kPi;
  const double latitude = (0.5 - (row + 0.5) / height) * kPi;
  return directionFromLonLat(longitude, latitude);
}

// Yaw and pitch are negated because the right-handed rotations turn the other way: yaw 90 must
// carry +X to -Y, which is longitude +90°.
Mat3 cameraToWorld(const Attitude& a) {
  return Mat3::rotationZ(-a.yaw * kDegree) * Mat3::rotationY(-a.pitch * kDegree) * Mat3::rotationX(a.roll * kDegree);
}

}  // namespace camsynth
