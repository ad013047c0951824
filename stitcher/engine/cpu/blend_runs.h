// Lens B's weight along one row of a blended cell, and the runs it splits the row into. The weight is
// linear in the pixel on either side of the cell's diagonal, so each side is a start and a slope; the
// raster samples lens B alone where the weight is whole, blends it in where it is partial and leaves
// lens A where it is nothing.
#pragma once

#include <algorithm>

struct BlendRow {
  double start[2], slope[2];  // per side: left of the diagonal (0), right of it (1)
  int split;                  // pixels [0, split) lie left of the diagonal
};

// The weight of pixel k on side `side`, 0 … 255 (a weight that is not a number counts as none).
inline int blendWeight(const BlendRow& row, int side, int k) {
  const double w = row.start[side] + k * row.slope[side];
  return w > 0.0 ? static_cast<int>(std::min(w, 1.0) * 255.0 + 0.5) : 0;
}

// Along one side the weight only rises or only falls (the start plus k times the slope, rounded, is
// monotonic in k), so pixels [begin, end) split into three runs: weight 0, partial, 255, in that order
// when it rises and the reverse when it falls. The runs agree with blendWeight at every pixel.
struct BlendRuns {
  int begin, mixFrom, mixTo, end;  // [begin, mixFrom) and [mixTo, end) one lens alone, between them both
  bool rising;                     // weight 0 first
};

BlendRuns blendRuns(const BlendRow& row, int side, int begin, int end);
