// The toolkit's plain value types for geometry: 2- and 3-component vectors and the 3 × 3 float matrix
// (row by row) that carries tilt, yaw and stabilisation rotations to the shaders.
#pragma once

#include <cstdint>

namespace GLTK {

struct Vector2 {
  float x = 0;
  float y = 0;
};

struct Vector2i {
  int32_t x = 0;
  int32_t y = 0;
};

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// m[row][column]; a matrix acts on column vectors. Uploaded to GL with the transpose flag set.
struct Matrix3x3 {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  float* data() { return &m[0][0]; }
  const float* data() const { return &m[0][0]; }
};

}  // namespace GLTK
