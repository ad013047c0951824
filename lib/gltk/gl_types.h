// The vertex record of the drawables, next to the toolkit's vector and matrix value types.
#pragma once

#include "gltk/vector_types.h"

namespace GLTK {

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
