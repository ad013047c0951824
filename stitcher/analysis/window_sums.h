// The sums block matching scores a window by: over a window of 8-bit pixels and a template of the
// same size, the window's sum, its sum of squares and the sum of its products with the template, as
// exact integers.
#pragma once

#include <cstdint>

struct WindowSums {
  uint64_t sum = 0;
  uint64_t sumSquares = 0;
  uint64_t sumProducts = 0;

  bool operator==(const WindowSums&) const = default;
};

// `width` × `height` pixels, rows `windowStride` and `templateStride` bytes apart. Sixteen pixels at a
// time where the processor allows; the sums are the same either way.
WindowSums windowSums(const uint8_t* window, int windowStride, const uint8_t* templ, int templateStride, int width,
                      int height);
// One pixel at a time.
WindowSums windowSumsPlain(const uint8_t* window, int windowStride, const uint8_t* templ, int templateStride,
                           int width, int height);
