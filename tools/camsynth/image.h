// A plain 8-bit RGB picture, rows top to bottom, no padding between rows.
#pragma once

#include <cstdint>
#include <vector>

namespace camsynth {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width × height × 3, R G B

  void resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * h * 3, 0);
  }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

}  // namespace camsynth
