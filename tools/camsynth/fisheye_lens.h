// The ideal equidistant fisheye pair of camera_model.h: projection and back-projection of one lens,
// and the per-pixel camera-direction table of a whole dual-fisheye frame, computed once per movie.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/camsynth/geometry.h"

namespace camsynth {

enum class Lens { Front, Back };

class DualFisheye {
public:
  // `height` is the frame height (each lens circle is height × height); `fovDegrees` the field of
  // view of each lens (the circle's diameter).
  DualFisheye(int height, double fovDegrees);

  int width() const { return 2 * height_; }
  int height() const { return height_; }
  double fovDegrees() const { return fov_ / kDegree; }
  double focalPixels() const { return focal_; }

  // Camera direction seen at a frame position (pixel-edge coordinates: the pixel (c, r) spans
  // [c, c+1) × [r, r+1)); empty outside both circles.
  std::optional<Vec3> direction(double x, double y) const;
  // Frame position at which `lens` sees a camera direction; empty when the direction lies outside
  // that lens's field of view.
  struct Position {
    double x = 0, y = 0;
  };
  std::optional<Position> project(Lens lens, Vec3 cameraDirection) const;

private:
  int height_;
  double fov_;    // radians
  double focal_;  // pixels per radian
};

// The precomputed half of the remap. In each row every lens covers one run of pixels (its circle's
// chord); along a run the camera direction is stored exactly at knots every kKnotStep pixels and at
// the run's last pixel. A frame rotates only the knots and interpolates in between, which keeps the
// table small enough to stay out of the way of the texture lookups.
struct DirectionTable {
  static constexpr int kKnotStep = 8;
  struct Run {
    int row = 0;
    int begin = 0, end = 0;  // pixels [begin, end) of the row
    size_t firstKnot = 0;    // index into knots; knot k is at pixel min(begin + k·step, end − 1)
    int knotCount = 0;
  };
  int width = 0, height = 0;
  std::vector<Run> runs;
  std::vector<Vec3> knots;

  static int knotPixel(const Run& run, int k) { return std::min(run.begin + k * kKnotStep, run.end - 1); }
};

DirectionTable buildDirectionTable(const DualFisheye& lenses, unsigned threads);

}  // namespace camsynth
