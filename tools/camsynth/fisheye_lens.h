// The ideal equidistant fisheye pair of camera_model.h: projection and back-projection of one lens,
// and the per-pixel camera-direction table of a whole dual-fisheye frame, computed once per movie.
#pragma once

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

// Camera directions of every pixel centre, row by row, as floats (x, y, z); (0, 0, 0) outside the
// circles. This is the precomputed half of the remap: a frame only adds its rotation.
struct DirectionTable {
  int width = 0, height = 0;
  std::vector<float> xyz;
};

DirectionTable buildDirectionTable(const DualFisheye& lenses, unsigned threads);

}  // namespace camsynth
