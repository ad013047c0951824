// Encoding pictures as JPEG (libjpeg-turbo) or PNG (libpng): the rendered frame read back from the
// bound frame buffer, or any RGBA picture in memory (the thumbnail uses that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gltk/gl_types.h"

namespace GLTK {

namespace StillType {
inline constexpr int kJPEG = 3;
inline constexpr int kPNG = 4;
}  // namespace StillType

// An RGBA picture, 4 bytes per pixel, `stride` bytes per row, first row on top.
struct RGBAView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;
};

// JPEG of quality 100 × quality (clamped to 1 … 100), 4:2:0; empty on failure.
std::vector<uint8_t> encodeJPEG(const RGBAView& picture, float quality);
// 8-bit RGBA PNG; empty on failure.
std::vector<uint8_t> encodePNG(const RGBAView& picture);

// Reads the bound frame buffer's size.x × size.y RGBA pixels (the first row read becomes the picture's
// first row) and encodes them as kJPEG or kPNG; empty on failure or for another type.
std::vector<uint8_t> saveToData(Vector2i size, int fileType, float quality);

}  // namespace GLTK
