// A calibration table converted to texture coordinates, and the resampler that turns the older
// generation's lens-A table by a quarter turn of the sphere before it is meshed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gltk/vector_types.h"

struct NormalizedAfn {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<GLTK::Vector2> entries;  // row by row

  void resize(uint64_t w, uint64_t h) {
    width = w;
    height = h;
    entries.assign(static_cast<size_t>(w * h), GLTK::Vector2{});
  }
  GLTK::Vector2& at(uint64_t column, uint64_t row) { return entries[static_cast<size_t>(row * width + column)]; }
  const GLTK::Vector2& at(uint64_t column, uint64_t row) const {
    return entries[static_cast<size_t>(row * width + column)];
  }
};

// Works on the 113 × 57 grid of the older generation: columns cover longitude 0 … 2π (the last
// repeating the first), rows the polar angle 0 … π.
class RotateAffineTable {
public:
  static constexpr uint64_t kWidth = 113;
  static constexpr uint64_t kHeight = 57;
  static constexpr float kStepU = 0.008928572f;  // 1 / 112
  static constexpr float kStepV = 0.017857144f;  // 1 / 56
  static constexpr float kAngleStep = 0.05609987f;  // π / 56

  // 113 × 57 entries, entry (j, i) = (j / 112, i / 56).
  static void initTable(NormalizedAfn& table);
  // The source resampled so that it describes the sphere turned by the angles (the first is unused).
  // False (result untouched) unless the source is 113 × 57.
  static bool rotateAfnTable(const NormalizedAfn& source, const GLTK::Vector3& angles, NormalizedAfn& result);
  // Each entry of `table` becomes the bilinear sample of the table as it was, at the coordinate in the
  // same position of `lookup`. False (table untouched) unless both are 113 × 57.
  static bool transrateAffineTable(const NormalizedAfn& lookup, NormalizedAfn& table);
  // Bilinear sample at (u, v) in 0 … 1 (clamped); column 112 wraps on to column 1. False (outputs 0)
  // unless the table is 113 × 57.
  static bool bilinearFromTable(const NormalizedAfn& table, float u, float v, float& outU, float& outV);
};
