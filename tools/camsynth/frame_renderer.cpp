// Per-frame rendering; the hot loops allocate nothing.
#include "tools/camsynth/frame_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {
namespace {

// Flattens the matrix row by row into floats for the pixel loops: m[5] is row 1, column 2.
struct Rot {
  float m[9];
  explicit Rot(const Mat3& r) {
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(r.m[i / 3][i % 3]);
  }
};

// Adding 0.5 before the truncating cast rounds to nearest; 255 becomes 255.5 and still truncates
// to 255.
inline uint8_t toByte(float v) { return static_cast<uint8_t>(v < 0.f ? 0.f : (v > 255.f ? 255.f : v + 0.5f)); }

}  // namespace

// Walks each row's runs from knot to knot, rotating a knot into the world and finding its cube-map
// position, then fills the pixels between by interpolation. Pixels outside the runs are blackened
// explicitly, so an image reused from an earlier frame keeps nothing of it.
void renderFisheyeFrame(const DirectionTable& table, const WorldTexture& world, const Mat3& cameraToWorld,
                        RgbImage& out, unsigned threads) {
  const Rot r(cameraToWorld);
  auto rotate = [&r](Vec3 d) {
    const float x = static_cast<float>(d.x), y = static_cast<float>(d.y), z = static_cast<float>(d.z);
    return std::array<float, 3>{r.m[0] * x + r.m[1] * y + r.m[2] * z, r.m[3] * x + r.m[4] * y + r.m[5] * z,
                                r.m[6] * x + r.m[7] * y + r.m[8] * z};
  };
  // Runs come two per row (one per lens), in row order; whole rows go to one thread so that the
  // black outside the circles is written by the same thread.
  parallelRows(table.height, threads, [&](int begin, int end) {
    // Each thread finds the first run of its own block of rows by binary search, which requires
    // the runs to be sorted by row.
    auto run = std::lower_bound(table.runs.begin(), table.runs.end(), begin,
                                [](const DirectionTable::Run& x, int row) { return x.row < row; });
    for (int row = begin; row < end; ++row) {
      uint8_t* line = &out.pixels[static_cast<size_t>(row) * out.width * 3];
      // First column of the row not yet written. With runs [10, 90) and [110, 190) in a width of
      // 200, the fills blacken 0-9, 90-109 and 190-199.
      int covered = 0;
      for (; run != table.runs.end() && run->row == row; ++run) {
        std::fill(line + covered * 3, line + run->begin * 3, uint8_t{0});
        covered = run->end;
        auto a = rotate(table.knots[run->firstKnot]);
        WorldTexture::Coord ca = world.coord(a[0], a[1], a[2]);
        int pa = run->begin;
        // Each pass writes the half-open span [pa, pb), so a knot's pixel is written once, by the
        // span that starts there.
        for (int k = 1; k < run->knotCount; ++k) {
          const int pb = DirectionTable::knotPixel(*run, k);
          const auto b = rotate(table.knots[run->firstKnot + k]);
          const WorldTexture::Coord cb = world.coord(b[0], b[1], b[2]);
          // Neighbouring knots are at least one pixel apart, so this never divides by zero. The
          // last span may be shorter than kKnotStep: knots at offsets 16 and 19 give a step of
          // 1/3.
          const float step = 1.0f / static_cast<float>(pb - pa);
          // u and v are compared only within one face, because coordinates of different faces are
          // not on a common scale to interpolate along.
          if (ca.face == cb.face) {
            // Same face: texel coordinates are smooth, interpolate them.
            const float du = (cb.u - ca.u) * step, dv = (cb.v - ca.v) * step;
            float u = ca.u, v = ca.v;
            for (int p = pa; p < pb; ++p, u += du, v += dv) world.fetch8(ca.face, u, v, line + p * 3);
          } else {
            // Across a cube edge: interpolate the direction and look each pixel up on its own.
            for (int p = pa; p < pb; ++p) {
              // The fraction runs from 0 at pa to just under 1 before pb. The blended direction is
              // not renormalised, so it is slightly shorter than the knots' own vectors.
              const float t = (p - pa) * step;
              const WorldTexture::Coord c =
                  world.coord(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t);
              world.fetch8(c.face, c.u, c.v, line + p * 3);
            }
          }
          // Carrying the end knot over as the next start means each knot is rotated and looked up
          // only once.
          a = b, ca = cb, pa = pb;
        }
        // The spans exclude their end, so this pixel is still open. For a run of one pixel the
        // loop above does nothing, and this is its only write.
        world.fetch8(ca.face, ca.u, ca.v, line + pa * 3);  // the run's last pixel
      }
      // A row that no run touches still has covered at 0 and becomes black throughout.
      std::fill(line + covered * 3, line + out.width * 3, uint8_t{0});
    }
  });
}

// Computes each pixel's direction afresh, with no table or knots, and takes its colour from
// world.sample as floats that toByte rounds. Rows are independent, so the threads share only
// read-only data and write to separate parts of out.
void renderEquirect(const WorldTexture& world, const Mat3& frameToWorld, RgbImage& out, unsigned threads) {
  const Rot r(frameToWorld);
  parallelRows(out.height, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      uint8_t* o = &out.pixels[static_cast<size_t>(row) * out.width * 3];
      for (int col = 0; col < out.width; ++col, o += 3) {
        const Vec3 v = equirectDirection(col, row, out.width, out.height);
        const float dx = static_cast<float>(v.x), dy = static_cast<float>(v.y), dz = static_cast<float>(v.z);
        float rgb[3];
        world.sample(r.m[0] * dx + r.m[1] * dy + r.m[2] * dz, r.m[3] * dx + r.m[4] * dy + r.m[5] * dz,
                     r.m[6] * dx + r.m[7] * dy + r.m[8] * dz, rgb);
        o[0] = toByte(rgb[0]);
        o[1] = toByte(rgb[1]);
        o[2] = toByte(rgb[2]);
      }
    }
  });
}

}  // namespace camsynth
