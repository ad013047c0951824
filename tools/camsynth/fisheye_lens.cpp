// Equidistant projection of the two back-to-back lenses.
#include "tools/camsynth/fisheye_lens.h"

#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {

// focal_ is computed from fov_, so fov_ must stay declared before it in the class. Height 1000
// with 200° gives 500 / 1.745, about 286.5 pixels per radian.
DualFisheye::DualFisheye(int height, double fovDegrees)
    : height_(height), fov_(fovDegrees * kDegree), focal_((height / 2.0) / (fov_ / 2.0)) {}

// Inverse of project(): the half of the frame picks the lens, the distance from its circle's
// centre gives the angle off the axis, and the offset gives the side it leans to.
std::optional<Vec3> DualFisheye::direction(double x, double y) const {
  const bool back = x >= height_;
  const double half = height_ / 2.0;
  const double dx = (back ? x - height_ : x) - half;  // to the lens's right
  const double dy = half - y;                        // up
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r > half) return std::nullopt;
  const double theta = r / focal_;
  // One factor both normalises (dx, dy) and scales it by sin θ, which makes the result a unit
  // vector. At the exact centre r is 0, and the guard avoids 0/0 and leaves the pure optical axis.
  const double s = r > 0 ? std::sin(theta) / r : 0.0;
  const double c = std::cos(theta);
  // Front lens: right is −Yc; back lens looks along −Xc and its right is +Yc.
  if (!back) return Vec3{c, -dx * s, dy * s};
  return Vec3{-c, dx * s, dy * s};
}

std::optional<DualFisheye::Position> DualFisheye::project(Lens lens, Vec3 d) const {
  // acos below needs the cosine of the angle, which a component is only for a unit vector. A zero
  // vector has no direction and must not be passed.
  d = normalized(d);
  const double along = lens == Lens::Front ? d.x : -d.x;
  const double right = lens == Lens::Front ? -d.y : d.y;
  const double up = d.z;
  // Rounding can leave the component a hair outside [-1, 1], where acos returns NaN.
  const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, along)));
  if (theta > fov_ / 2.0) return std::nullopt;
  const double side = std::sqrt(right * right + up * up);
  const double r = focal_ * theta;
  const double half = height_ / 2.0;
  // On the axis there is no sideways direction to divide by, so the ray lands on the circle's
  // centre.
  const double px = side > 0 ? half + r * right / side : half;
  const double py = side > 0 ? half - r * up / side : half;
  return Position{lens == Lens::Front ? px : px + height_, py};
}

// Works in two passes. The parallel one finds each chord and writes only to its own preallocated
// slot, so it needs no lock; the serial one appends knots, since each firstKnot depends on the
// knots stored before it. Runs stay in row order, which renderFisheyeFrame's binary search relies
// on.
DirectionTable buildDirectionTable(const DualFisheye& lenses, unsigned threads) {
  DirectionTable table;
  table.width = lenses.width();
  table.height = lenses.height();
  const int h = lenses.height();
  // Runs per row and lens, found from the circle test itself so they agree with direction().
  std::vector<DirectionTable::Run> runs(static_cast<size_t>(h) * 2);
  parallelRows(h, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      for (int lens = 0; lens < 2; ++lens) {
        DirectionTable::Run& run = runs[static_cast<size_t>(row) * 2 + lens];
        run.row = row;
        run.begin = run.end = lens * h;
        for (int col = lens * h; col < (lens + 1) * h; ++col) {
          if (!lenses.direction(col + 0.5, row + 0.5)) continue;
          // The run is still empty only at the first pixel inside the circle, so begin is set once
          // while end keeps advancing.
          if (run.end == run.begin) run.begin = col;
          run.end = col + 1;
        }
      }
    }
  });
  for (DirectionTable::Run& run : runs) {
    if (run.end <= run.begin) continue;
    run.firstKnot = table.knots.size();
    // Rounds the distance to the last pixel up to whole steps, plus one for the starting knot. A
    // run of 20 pixels gives (19 + 7) / 8 + 1 = 4 knots, at offsets 0, 8, 16 and 19; a run of one
    // pixel gives 1.
    run.knotCount = (run.end - 1 - run.begin + DirectionTable::kKnotStep - 1) / DirectionTable::kKnotStep + 1;
    for (int k = 0; k < run.knotCount; ++k) {
      const int col = DirectionTable::knotPixel(run, k);
      table.knots.push_back(lenses.direction(col + 0.5, run.row + 0.5).value_or(Vec3{1, 0, 0}));
    }
    table.runs.push_back(run);
  }
  return table;
}

}  // namespace camsynth
