// Seam strips with known parallax. The two lenses meet on the camera's YZ plane (the seam circle).
// A seam strip is a thin band along that circle unrolled into a picture: column c lies at angle
// 2π(c + ½)/width around the circle (from the camera's top towards its left), row r at the same
// angular pitch across it (towards the front lens as r grows). The template strip is what one
// lens sees there; the search strip, twice as tall, what the other lens sees, with near objects
// shifted by a known amount per seam block: the displacement the seam gap measurement must find.
//
// SeamScene adds strong texture in a band around the seam of a level camera facing longitude 0
// (the world's YZ plane), so that every block along the seam has detail to match on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/camsynth/geometry.h"
#include "tools/camsynth/world_scene.h"

namespace camsynth {

class SeamScene {
public:
  explicit SeamScene(uint32_t seed = 1, double bandDegrees = 12.0) : world_(seed), seed_(seed), band_(bandDegrees) {}
  // The world's colour plus, within `bandDegrees` of the seam plane, high-contrast blotches.
  Rgb colour(Vec3 direction) const;
  // Luminance (0 … 255) of the same.
  double luminance(Vec3 direction) const;

private:
  WorldScene world_;
  uint32_t seed_;
  double band_;
};

inline constexpr int kSeamBlocks = 14;

// Shift of one seam block between the lenses, in strip pixels (x along the seam, y across).
struct SeamShift {
  double x = 0;
  double y = 0;
};
using SeamShifts = std::array<SeamShift, kSeamBlocks>;

// Near objects passing the seam: each block's shift varies slowly in time around a base value.
struct ParallaxProfile {
  double amplitudePixels = 3.0;  // at strip width 2048; scales with the width
  double periodSeconds = 4.0;
  uint32_t seed = 1;

  // Per-block shifts at `seconds` for strips `width` pixels wide. Blocks 5 and 8 repeat the
  // shift of blocks 4 and 9, and blocks 6 and 7 carry none: the seam gap measurement does not
  // measure those four but copies or fixes them.
  SeamShifts at(double seconds, int width) const;
};

// Left edges of the 14 blocks along a strip of `width` columns (and the width itself last): equal
// blocks of width/14 columns, the first and last widened by half the remainder each.
std::array<int, kSeamBlocks + 1> seamBlockEdges(int width);

struct SeamStrips {
  int width = 0;
  int templateHeight = 0;
  int searchHeight = 0;
  std::vector<uint8_t> templatePixels;  // width × templateHeight, rows packed
  std::vector<uint8_t> searchPixels;    // width × searchHeight
};

// Renders both strips for a camera with camera-to-world rotation `cameraToWorld`. The search
// strip shows block b's part of the seam displaced by shifts[b] (columns of a block's displaced
// range that a neighbour's range also covers show the later block).
SeamStrips renderSeamStrips(const SeamScene& scene, const Mat3& cameraToWorld, int width, int templateHeight,
                            int searchHeight, const SeamShifts& shifts);

// 4 × 4 box average of a strip (sizes divided by 4, rounding down), as a GPU renders a quarter-size
// strip with filtering.
std::vector<uint8_t> quarterStrip(const std::vector<uint8_t>& pixels, int width, int height);

}  // namespace camsynth
