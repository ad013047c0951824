// Equidistant projection of the two back-to-back lenses.
#include "tools/camsynth/fisheye_lens.h"

#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {

DualFisheye::DualFisheye(int height, double fovDegrees)
    : height_(height), fov_(fovDegrees * kDegree), focal_((height / 2.0) / (fov_ / 2.0)) {}

std::optional<Vec3> DualFisheye::direction(double x, double y) const {
  const bool back = x >= height_;
  const double half = height_ / 2.0;
  const double dx = (back ? x - height_ : x) - half;  // to the lens's right
  const double dy = half - y;                        // up
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r > half) return std::nullopt;
  const double theta = r / focal_;
  const double s = r > 0 ? std::sin(theta) / r : 0.0;
  const double c = std::cos(theta);
  // Front lens: right is −Yc; back lens looks along −Xc and its right is +Yc.
  if (!back) return Vec3{c, -dx * s, dy * s};
  return Vec3{-c, dx * s, dy * s};
}

std::optional<DualFisheye::Position> DualFisheye::project(Lens lens, Vec3 d) const {
  d = normalized(d);
  const double along = lens == Lens::Front ? d.x : -d.x;
  const double right = lens == Lens::Front ? -d.y : d.y;
  const double up = d.z;
  const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, along)));
  if (theta > fov_ / 2.0) return std::nullopt;
  const double side = std::sqrt(right * right + up * up);
  const double r = focal_ * theta;
  const double half = height_ / 2.0;
  const double px = side > 0 ? half + r * right / side : half;
  const double py = side > 0 ? half - r * up / side : half;
  return Position{lens == Lens::Front ? px : px + height_, py};
}

DirectionTable buildDirectionTable(const DualFisheye& lenses, unsigned threads) {
  DirectionTable table;
  table.width = lenses.width();
  table.height = lenses.height();
  table.xyz.assign(static_cast<size_t>(table.width) * table.height * 3, 0.0f);
  parallelRows(table.height, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      float* out = &table.xyz[static_cast<size_t>(row) * table.width * 3];
      for (int col = 0; col < table.width; ++col) {
        if (auto d = lenses.direction(col + 0.5, row + 0.5)) {
          out[3 * col + 0] = static_cast<float>(d->x);
          out[3 * col + 1] = static_cast<float>(d->y);
          out[3 * col + 2] = static_cast<float>(d->z);
        }
      }
    }
  });
  return table;
}

}  // namespace camsynth
