// The per-frame table that bends both lenses together at the seam, from the 14 measured gaps.
#pragma once

#include <array>
#include <cstddef>

// 14 blocks along the seam (columns) by 5 rows, RGBA, in the order GL uploads it (row 0 first).
inline constexpr int kSeamBlocks = 14;
inline constexpr int kSeamTableRows = 5;
using SeamTable = std::array<float, kSeamBlocks * kSeamTableRows * 4>;

// `width` is the measurement width w; gx/gy are the gaps along and across the seam, in strip pixels.
// Row 0 and 1 move lens B only, row 2 both lenses, rows 3 and 4 lens A only; 0.5 means no move.
SeamTable makeSeamTable(float width, const float (&gx)[kSeamBlocks], const float (&gy)[kSeamBlocks]);

// The neutral 1 x 1 table of the static mode.
inline constexpr std::array<float, 4> kNeutralSeamTable = {0.5f, 0.5f, 0.5f, 0.5f};
