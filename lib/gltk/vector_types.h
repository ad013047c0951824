// The toolkit's plain value types for geometry: 2- and 3-component vectors and the 3 × 3 float matrix
// (row by row) that carries tilt, yaw and stabilisation rotations to the shaders.
#pragma once

#include <cstdint>

namespace GLTK {

struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;
};

// A size in pixels (x = width, y = height) or an integer position.
struct Vector2i {
  int32_t x = 0;
  int32_t y = 0;
};

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// m[row][column]; a matrix acts on column vectors. Shaders get it with the transpose flag set, so the
// GLSL side multiplies as written here.
struct Matrix3x3 {
  float m[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

  float& at(int row, int column) { return m[row][column]; }
  float at(int row, int column) const { return m[row][column]; }
  float* data() { return &m[0][0]; }
  const float* data() const { return &m[0][0]; }
  static Matrix3x3 identity() { return {}; }
};

// The ordinary matrix product a · b, in single precision, each element summed left to right.
inline Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    }
  }
  return r;
}

}  // namespace GLTK
