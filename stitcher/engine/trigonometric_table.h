// The sine table the tilt shader reads instead of calling sin/cos per pixel.
#pragma once

#include <array>

inline constexpr int kTrigonometricTableSize = 1024;

// Entry k = (sin(2*pi*k/1024) + 1) / 2, computed in single precision.
std::array<float, kTrigonometricTableSize> makeTrigonometricTable();
