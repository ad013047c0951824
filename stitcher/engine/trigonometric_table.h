// The 1024-entry sine table, loaded as a 32-bit float texture when the engine is built: that load is how
// the engine checks for float textures (status 2 when it fails).
#pragma once

#include <array>

inline constexpr int kTrigonometricTableSize = 1024;

// Entry k = (sin(2*pi*k/1024) + 1) / 2, computed in single precision.
std::array<float, kTrigonometricTableSize> makeTrigonometricTable();
