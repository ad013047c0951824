/*
 * Encodes the measured gaps as 0.5-centred texels, repeating each block's pair down the rows for
 * the lenses that row moves.
 */
#include "stitcher/engine/seam_table.h"

SeamTable makeSeamTable(float width, const float (&gx)[kSeamBlocks], const float (&gy)[kSeamBlocks]) {
  SeamTable table{};
  for (int k = 0; k < kSeamBlocks; ++k) {
    // seamOffsetsAt undoes this scaling: at width 960 a gap of 20 gives 1.0, the top of its
    // clamped range.
    const float u = gx[k] / width * 24.0f + 0.5f;
    const float v = gy[k] / (width / 2.0f) * 24.0f + 0.5f;
    const float rows[kSeamTableRows][4] = {
        {u, v, 0.5f, 0.5f}, {u, v, 0.5f, 0.5f}, {u, v, u, v}, {0.5f, 0.5f, u, v}, {0.5f, 0.5f, u, v}};
    for (int r = 0; r < kSeamTableRows; ++r) {
      float* texel = &table[static_cast<size_t>((r * kSeamBlocks + k) * 4)];
      for (int i = 0; i < 4; ++i) texel[i] = rows[r][i];
    }
  }
  return table;
}
