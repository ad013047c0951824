// The small value types shared by the GL passes, the calibration meshes and the tilt maths:
// plain records, copied freely, no behaviour beyond construction.
#pragma once

#include <array>
#include <cstddef>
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

// Row by row; shaders get it with the transpose flag set, so the GLSL side multiplies as written here.
struct Matrix3x3 {
  std::array<float, 9> m{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

  float& at(int row, int column) { return m[static_cast<size_t>(row * 3 + column)]; }
  float at(int row, int column) const { return m[static_cast<size_t>(row * 3 + column)]; }
  static Matrix3x3 identity() { return {}; }
};

// One vertex as the GPU sees it: 32 bytes, position at byte 0, texture coordinate at byte 16.
struct VertexData {
  struct Position {
    float x = 0.0f, y = 0.0f, z = 0.0f;
  } position;
  float padding0 = 0.0f;
  struct Texcoord {
    float u = 0.0f, v = 0.0f;
  } texcoord;
  float padding1[2] = {0.0f, 0.0f};
};
static_assert(sizeof(VertexData) == 32, "vertex layout is fixed by the attribute bindings");

}  // namespace GLTK
