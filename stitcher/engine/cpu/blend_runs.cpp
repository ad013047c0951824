#include "stitcher/engine/cpu/blend_runs.h"

#include <cmath>

// Each end of the partial run is estimated from where the line crosses the weight's rounding level and
// then settled on the weights themselves; a line too steep or too flat to trust falls back to bisection.
BlendRuns blendRuns(const BlendRow& row, int side, int begin, int end) {
  const double start = row.start[side], slope = row.slope[side];
  const bool rising = !(slope < 0.0);
  // The first pixel of [begin, end) for which `past` holds (it holds from some pixel on), near where
  // the line crosses `level`.
  const auto firstWhere = [&](double level, auto past) {
    const double guess = slope != 0.0 ? std::ceil((level - start) / slope) : 0.0;
    int k = std::isfinite(guess) ? static_cast<int>(std::clamp(guess, static_cast<double>(begin),
                                                                static_cast<double>(end)))
                                 : begin;
    for (int steps = 0; steps < 4; ++steps) {
      if (k > begin && past(blendWeight(row, side, k - 1))) --k;
      else if (k < end && !past(blendWeight(row, side, k))) ++k;
      else return k;
    }
    // Far off (a line too steep or too flat to trust): bisection.
    int lo = begin, hi = end;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (past(blendWeight(row, side, mid))) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  constexpr double kFirst = 0.5 / 255.0, kWhole = 254.5 / 255.0;  // where the weight becomes 1 and 255
  BlendRuns runs{begin, 0, 0, end, rising};
  if (rising) {
    runs.mixFrom = firstWhere(kFirst, [](int w) { return w > 0; });
    runs.mixTo = firstWhere(kWhole, [](int w) { return w == 255; });
  } else {
    runs.mixFrom = firstWhere(kWhole, [](int w) { return w < 255; });
    runs.mixTo = firstWhere(kFirst, [](int w) { return w == 0; });
  }
  runs.mixTo = std::max(runs.mixTo, runs.mixFrom);
  return runs;
}
