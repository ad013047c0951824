// The tilt maths: levelling rotations from accelerometer vectors, the fixed orientations, the compass
// heading from the e-compass, and the up/down and front reversal scores. Single-precision throughout;
// the constant matrices hold cos and sin of π and π/2 as float computes them, so a level camera gets
// exactly the matrices the shaders were tuned with.
#include <algorithm>
#include <cmath>

#include "gltk/console.h"
#include "orientation/accel_sensor_stream_embed.h"

namespace {

using GLTK::Matrix3x3;
using GLTK::Vector3;

constexpr float kEps = 8.742278e-8f;  // float value of −sin π

Matrix3x3 matrix(const float (&rows)[9]) {
  Matrix3x3 r;
  for (int i = 0; i < 9; ++i) r.m[i / 3][i % 3] = rows[i];
  return r;
}

const Matrix3x3 kIdentity = matrix({1, 0, 0, 0, 1, 0, 0, 0, 1});
const Matrix3x3 kQ = matrix({-1, kEps, 0, -kEps, -1, 0, 0, 0, 1});        // half turn about z
const Matrix3x3 kP = matrix({-kEps, 1, 0, -1, -kEps, 0, 0, 0, 1});        // quarter turn about z
const Matrix3x3 kB = matrix({1.910685e-15f, 1, -kEps, 4.371139e-8f, -kEps, -1, -1, 0, -kEps});
const Matrix3x3 kY = matrix({-0.5984601f, 0, -0.80115265f, 0, 1, 0, 0.80115265f, 0, -0.5984601f});

float length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

void AccelSensorStreamEmbed::tiltMatrix0WithAxis(const Vector3& a, const Vector3& b, Matrix3x3& M) {
  M = kIdentity;
  const float la = length(a.x, a.y, a.z);
  if (static_cast<double>(la) < 1e-4) return;
  // The sensor's axes run in the opposite order to the sphere's.
  const float ux = a.z / la, uy = a.y / la, uz = a.x / la;
  const float kx = uy * b.z - uz * b.y;
  const float ky = uz * b.x - ux * b.z;
  const float kz = ux * b.y - uy * b.x;
  const float lk = length(kx, ky, kz);
  if (static_cast<double>(lk) < 1e-4) return;  // parallel or opposite: no half turn is made
  const float lb = length(b.x, b.y, b.z);
  const float lu = length(ux, uy, uz);
  const float c = (ux * b.x + uy * b.y + uz * b.z) / (lb * lu);
  const float s = lk / (lb * lu);
  const float x = kx / lk, y = ky / lk, z = kz / lk;
  const float v = 1 - c;
  M.at(0, 0) = x * x * v + c;
  M.at(0, 1) = x * y * v - s * z;
  M.at(0, 2) = x * z * v + s * y;
  M.at(1, 0) = x * y * v + s * z;
  M.at(1, 1) = y * y * v + c;
  M.at(1, 2) = y * z * v - s * x;
  M.at(2, 0) = x * z * v - s * y;
  M.at(2, 1) = y * z * v + s * x;
  M.at(2, 2) = z * z * v + c;
}

void AccelSensorStreamEmbed::tiltMatrix0WithAxis(const Vector3& a, Matrix3x3& M) const {
  if (reverse_) {
    Matrix3x3 t;
    tiltMatrix0WithAxis(a, Vector3{0, 1, 0}, t);
    M = t * kQ;
  } else {
    tiltMatrix0WithAxis(a, Vector3{0, -1, 0}, M);
  }
}

void AccelSensorStreamEmbed::tiltMatrix0WithAxis_shiftedN180(const Vector3& a, Matrix3x3& M) const {
  Matrix3x3 t;
  tiltMatrix0WithAxis(a, t);
  M = kP * t;
}

void AccelSensorStreamEmbed::acquire_tiltMatrix(int frame, int mode, int window, Matrix3x3& M) const {
  switch (mode) {
    case -2: M = kP; return;
    case -3: M = kIdentity; return;
    case -4: M = kB; return;
    default: break;
  }
  const Vector3 a = axis_with_oversample_ratio(mode >= 0 ? mode : frame, window);
  tiltMatrix0WithAxis_shiftedN180(a, M);
  if (reverseFront_) M = M * kY;
}

void AccelSensorStreamEmbed::acquire_tiltMatrix_equi2equi(int frame, int mode, int window, Matrix3x3& M) const {
  if (mode == -2) {
    M = kIdentity;
    return;
  }
  tiltMatrix0WithAxis(axis_with_oversample_ratio(mode >= 0 ? mode : frame, window), M);
}

void AccelSensorStreamEmbed::calcOrientation(TAccelSensorInfo& sample, const Ecompass& e) {
  Matrix3x3 M;
  tiltMatrix0WithAxis(Vector3{static_cast<float>(sample.x), static_cast<float>(sample.y), static_cast<float>(sample.z)},
                      Vector3{0, -1, 0}, M);
  const float r0 = M.at(0, 0) * e.x + M.at(0, 1) * e.y + M.at(0, 2) * e.z;
  const float r1 = M.at(1, 0) * e.x + M.at(1, 1) * e.y + M.at(1, 2) * e.z;
  const float alpha = std::atan2(r0, r1);
  float h = r0 > 0 ? 6.2831855f - alpha : -alpha;
  // Due south with a field component of exactly +0 gives α = π, so −α is negative: one turn more keeps
  // the heading in 0 … 360° instead of wrapping the 16-bit word.
  if (h < 0) h += 6.2831855f;
  const float hundredths = h * 18000.0f / 3.1415927f;
  // A non-finite field (a broken reading) gives no heading rather than an undefined conversion.
  sample.compass = std::isfinite(hundredths) ? static_cast<uint16_t>(std::clamp(std::trunc(hundredths), 0.0f, 65535.0f))
                                              : 0;
}

void AccelSensorStreamEmbed::detectReverse() {
  float P = 0, N = 0;
  for (size_t i = 0; i < samples_.size(); ++i) {
    const Vector3 a = axis(static_cast<int>(i));
    const float n = length(a.x, a.y, a.z);
    if (!(n > 0)) continue;
    const float h = std::sqrt((a.x / n) * (a.x / n) + (a.z / n) * (a.z / n));
    const float w = 1.0f / std::max(1e-5f, h);
    if (w > 2) {  // within 30° of the y axis
      if (a.y > 0) P += w;
      if (a.y < 0) N += w;
    }
  }
  scoreP_ = P;
  scoreN_ = N;
  reverse_ = P > N;
  GLTK::Console::debug(L"rev-up/down: [P]%f, [N]:%f -> %c\n", static_cast<double>(P), static_cast<double>(N),
                     reverse_ ? L'Y' : L'N');
}

void AccelSensorStreamEmbed::detectReverseFront() {
  const float sigma = reverse_ ? -1.0f : 1.0f;
  float F = 0;
  for (const auto& s : samples_) {
    const float x = s.x, y = s.y, z = s.z;
    const float n = length(x, y, z);
    const float cosine = -sigma * y / n;
    const float w = x * x / (x * x + z * z);
    const float term = w * (1 - cosine) + cosine;
    F += std::isnan(term) ? 1.0f : term;
  }
  scoreF_ = F;
  reverseFront_ = F > 0 ? reverse_ : !reverse_;
  GLTK::Console::debug(L"rev-front:   [F]%f -> %c\n", static_cast<double>(F), reverseFront_ ? L'Y' : L'N');
}
