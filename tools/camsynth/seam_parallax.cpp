// Back-lens re-rendering near the seam with per-block displacement.
#include "tools/camsynth/seam_parallax.h"

#include <algorithm>
#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {
namespace {

// Walks the back lens's half of a rendered frame and redraws the pixels near the seam. Each pixel
// becomes a seam angle and a distance across it, the angle picks a block, and the world is sampled
// at the direction moved back by that block's weighted shift. Rows are independent, so threads can
// share the frame.
constexpr int kShiftWidth = 2048;  // the seam circle the shifts are measured on

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

void applySeamParallax(const DualFisheye& lenses, const WorldTexture& world, const Mat3& cameraToWorld,
                       const SeamShifts& shifts, RgbImage& frame, unsigned threads) {
  const int h = lenses.height();
  // A frame of another size is left unchanged, without an error.
  if (frame.width != lenses.width() || frame.height != h) return;
  const auto edges = seamBlockEdges(kShiftWidth);
  const double pitch = 2.0 * kPi / kShiftWidth;
  const double full = 7.0 * kDegree, none = 10.0 * kDegree;
  parallelRows(h, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      for (int col = h; col < 2 * h; ++col) {
        const auto d = lenses.direction(col + 0.5, row + 0.5);
        if (!d) continue;
        const double across = std::asin(std::clamp(d->x, -1.0, 1.0));  // > 0 towards the front lens
        if (across < -none) continue;
        // At 8.5° behind the seam the weight is (-8.5 + 10) / 3 = 0.5, so half the shift applies.
        const double weight = across >= -full ? 1.0 : (across + none) / (none - full);
        double around = std::atan2(d->y, d->z);
        if (around < 0) around += 2.0 * kPi;
        // Rounding can bring the angle to a full turn, which would give column 2048; the limit
        // keeps it in the last block.
        const int column = std::min(kShiftWidth - 1, static_cast<int>(around / pitch));
        int block = 0;
        while (block + 1 < kSeamBlocks && column >= edges[static_cast<size_t>(block) + 1]) ++block;
        const SeamShift s = shifts[static_cast<size_t>(block)];
        const double a = around - weight * s.x * pitch, c = across - weight * s.y * pitch;
        const Vec3 moved{std::sin(c), std::cos(c) * std::sin(a), std::cos(c) * std::cos(a)};
        const Vec3 w = cameraToWorld * moved;
        float rgb[3];
        world.sample(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z), rgb);
        uint8_t* o = &frame.pixels[(static_cast<size_t>(row) * frame.width + col) * 3];
        o[0] = toByte(rgb[0]);
        o[1] = toByte(rgb[1]);
        o[2] = toByte(rgb[2]);
      }
    }
  });
}

}  // namespace camsynth
