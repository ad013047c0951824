/*
 * Samples one sine period at 1024 even steps and shifts it into 0 to 1: entry 0 is 0.5, entry 256
 * about 1.
 */
#include "stitcher/engine/trigonometric_table.h"

#include <cmath>

std::array<float, kTrigonometricTableSize> makeTrigonometricTable() {
  std::array<float, kTrigonometricTableSize> table{};
  const float pi = 3.14159265358979f;
  for (int k = 0; k < kTrigonometricTableSize; ++k) {
    const float angle = static_cast<float>(k) / static_cast<float>(kTrigonometricTableSize) * pi * 2.0f;
    table[static_cast<size_t>(k)] = (std::sin(angle) + 1.0f) * 0.5f;
  }
  return table;
}
