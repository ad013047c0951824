// The heading turn about the vertical axis that the yaw stabiliser's angle becomes, for both the
// dual-fisheye render and the re-projection.
#pragma once

#include <cmath>

#include "gltk/vector_types.h"

inline GLTK::Matrix3x3 yawMatrix(float a) {
  GLTK::Matrix3x3 y;
  const float c = std::cos(a), s = std::sin(a);
  y.m[0][0] = c;
  y.m[0][1] = 0.0f;
  y.m[0][2] = -s;
  y.m[1][0] = 0.0f;
  y.m[1][1] = 1.0f;
  y.m[1][2] = 0.0f;
  y.m[2][0] = s;
  y.m[2][1] = 0.0f;
  y.m[2][2] = c;
  return y;
}
