// Rotation and equirectangular helpers (single precision, as the stabiliser works).
#include "stitcher/analysis/rotation_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;

// The empty matrix of the default case stays out of reach of angle2dcm, whose order list holds
// just X, Y and Z.
cv::Mat axisRotation(char axis, float a) {
  switch (axis) {
    case 'X':
      return rotx(a);
    case 'Y':
      return roty(a);
    case 'Z':
      return rotz(a);
    default:
      return cv::Mat();
  }
}

}  // namespace

// Right-handed turns for column vectors: a positive angle carries y towards z here, z towards x in
// roty and x towards y in rotz.
cv::Mat rotx(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, c, -s, 0, s, c);
}

cv::Mat roty(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return (cv::Mat_<float>(3, 3) << c, 0, s, 0, 1, 0, -s, 0, c);
}

cv::Mat rotz(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return (cv::Mat_<float>(3, 3) << c, -s, 0, s, c, 0, 0, 0, 1);
}

cv::Mat dcm2angle(const cv::Mat& R) {
  cv::Mat r;
  // Converting first lets a double matrix through as well; at<float> on double data would misread
  // its bytes.
  R.convertTo(r, CV_32F);
  const auto at = [&r](int i, int j) { return r.at<float>(i, j); };
  // The square root equals |cos y|, so y comes out between −π/2 and π/2.
  const float y = std::atan2(-at(2, 0), std::sqrt(at(1, 0) * at(1, 0) + at(0, 0) * at(0, 0)));
  float x = 0, z = 0;
  // At y = ±π/2 cos y vanishes and x and z turn about the same axis. So z stays 0, x takes the
  // whole turn, and the division by c below is avoided.
  if (std::abs(y - kPi / 2) < 1e-5f) {
    x = std::atan2(at(0, 1), at(1, 1));
  } else if (std::abs(y + kPi / 2) < 1e-5f) {
    x = -std::atan2(at(0, 1), at(1, 1));
  } else {
    const float c = std::cos(y);
    z = std::atan2(at(1, 0) / c, at(0, 0) / c);
    x = std::atan2(at(2, 1) / c, at(2, 2) / c);
  }
  return (cv::Mat_<float>(3, 1) << x, y, z);
}

cv::Mat angle2dcm(float r1, float r2, float r3, const std::string& order) {
  static const char* const kOrders[] = {"ZYX", "ZYZ", "ZXY", "ZXZ", "YXZ", "YXY",
                                        "YZX", "YZY", "XYZ", "XZY", "XYX", "XZX"};
  bool known = false;
  for (const char* o : kOrders) known = known || order == o;
  // Passing this check also proves that the order has three letters, which the indexing below
  // relies on.
  if (!known) return cv::Mat();
  return axisRotation(order[0], r1) * axisRotation(order[1], r2) * axisRotation(order[2], r3);
}

// In a 576 × 288 image, pixel (288, 144) gives (0, 0) and pixel (0, 0) gives (−π, π/2).
cv::Point2f xy2latlong(float x, float y, int width, int height) {
  return {x * (2.0f * kPi / static_cast<float>(width)) - kPi, y * (-kPi / static_cast<float>(height)) + kPi / 2.0f};
}

cv::Point3f xy2spherical(cv::Point2f point, int width, int height) {
  const cv::Point2f ll = xy2latlong(point.x, point.y, width, height);
  cv::Point3f v(std::cos(ll.x) * std::cos(ll.y), std::sin(ll.x) * std::cos(ll.y), std::sin(ll.y));
  // The cosine of π/2 in float is about −4e-8, not 0; this removes such residue at the poles.
  if (std::abs(v.x) < 1e-5f) v.x = 0;
  if (std::abs(v.y) < 1e-5f) v.y = 0;
  if (std::abs(v.z) < 1e-5f) v.z = 0;
  return v;
}

cv::Mat xy2xyz(float x, float y, int width, int height) {
  const cv::Point2f ll = xy2latlong(x, y, width, height);
  cv::Mat v = (cv::Mat_<float>(3, 1) << std::cos(ll.x) * std::cos(ll.y), std::sin(ll.x) * std::cos(ll.y),
               std::sin(ll.y));
  for (int i = 0; i < 3; ++i)
    if (std::abs(v.at<float>(i)) < 1e-7f) v.at<float>(i) = 0;
  return v;
}

cv::Point2f XYZ2Image(const cv::Mat& vector, int height) {
  cv::Mat v;
  vector.convertTo(v, CV_32F);
  const float h = static_cast<float>(height);
  float u = (std::atan2(v.at<float>(1), v.at<float>(0)) + kPi) * h / kPi - 1.0f;
  // Longitude −π gives u = −1, which wraps to 2·height − 1.
  if (u < 0) u += 2.0f * h;
  // The clamp keeps asin from returning NaN when rounding leaves z slightly beyond ±1.
  float w = (kPi / 2.0f - std::asin(std::max(-1.0f, std::min(1.0f, v.at<float>(2))))) * h / kPi - 1.0f;
  if (w < 0) w += h;
  return {u, w};
}
