// The per-frame meshes over the output frame. Points of the equirectangular output are turned by the
// frame's rotation (tilt × yaw × image stabilisation) into the seam frame, moved by the seam warp and
// looked up in each lens's calibration grid, so that one textured draw per lens renders the finished
// frame straight from the source: no intermediate lens views, no separate blend or rotation pass, and
// a single resampling of the source pixels.
//
// The lens mapping is curved, and a triangle only interpolates linearly: over cells of 44 px at
// 3840 × 1920 that is off by more than a pixel near the rim of the lenses. Each cell therefore carries
// a quadratic: the bilinear surface through its corners plus one bulge along each axis, fitted to the
// exact mapping at the middles of its edges: about 0.02 px over such cells, about 0.1 px over the
// 77 px cells used at 3840. The cells can then be large, and few triangles keep the draws cheap.
#pragma once

#include <cstdint>
#include <vector>

#include "gltk/vector_types.h"
#include "stitcher/engine/seam_table.h"

class CameraAfnDraw;

// One lens's calibration grid as a lookup: seam-frame (s, t) → source texture coordinate, bilinear
// between the grid points (s wraps around, t is clamped), as the lens mesh's draw interpolates them.
class LensGrid {
public:
  LensGrid() = default;
  explicit LensGrid(const CameraAfnDraw& mesh);
  // A `width` × `height` grid, row by row (empty when it is smaller than 2 × 2 or the list is short).
  LensGrid(int width, int height, std::vector<GLTK::Vector2> texcoords);

  bool empty() const { return texcoords_.empty(); }
  int width() const { return width_; }
  GLTK::Vector2 at(double s, double t) const;
  // The texture coordinates of every grid column at polar angle `t` (clamped), into `columns`
  // (width() of them): at(s, t) is their linear interpolation at s · (width() − 1).
  void columnsAt(double t, std::vector<GLTK::Vector2>& columns) const;

private:
  int width_ = 0;
  int height_ = 0;
  std::vector<GLTK::Vector2> texcoords_;  // row by row
};

// The seam warp at a seam-frame point: the table's offsets (lens B in x, y; lens A in z, w), each
// already turned from the stored 0.5-centred value into a texture-coordinate offset. The table is
// sampled as a linearly filtered texture would be (s repeats, t is clamped), its values limited to
// [0, 1] like a normalised texture's.
struct SeamOffsets {
  float bx = 0.0f, by = 0.0f, ax = 0.0f, ay = 0.0f;
};
SeamOffsets seamOffsetsAt(const SeamTable& table, double s, double t);

// A corner of one cell of the output mesh (cells do not share vertices). Within the cell, at local
// position (ξ, η) from 0 to 1, the source texture coordinate of the lens is the quadratic
//   linear + ξη · twist − ξ² · bulgeX − η² · bulgeY  =  linear + ξ · first − η · second
// with first = η · twist − ξ · bulgeX and second = η · bulgeY. `linear`, `first`, `second`, ξ and η
// are all linear in the cell, so each is interpolated exactly between the corners and the fragment
// needs two products. `seam` is the clip y of the point in the seam frame (the seam is at 0, lens A
// below).
struct SphereVertex {
  float x = 0.0f, y = 0.0f;
  float u = 0.0f, v = 0.0f;  // linear
  float seam = 0.0f;
  float xi = 0.0f, eta = 0.0f;
  float curve[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // first (u, v), second (u, v)
};

// Triangles in two lists: `opaque` cells the lens covers alone (lens A also takes the band's cells,
// as the layer lens B is blended onto), and `blended` cells in the band (lens B only).
struct SphereMesh {
  std::vector<SphereVertex> vertices;
  std::vector<uint32_t> opaque;
  std::vector<uint32_t> blended;
};

// Half the width of the blend band in seam-frame clip units: lens B's weight goes from 0 at −0.01 to
// 1 at +0.01.
inline constexpr float kSeamBandHalfWidth = 0.01f;

struct SphereMeshes {
  SphereMesh lensA;
  SphereMesh lensB;
};

// The output grid: `columns` × `rows` cells over the whole frame. `seam` null means no warp.
struct SphereMeshInputs {
  int columns = 1;
  int rows = 1;
  GLTK::Matrix3x3 rotation;
  const SeamTable* seam = nullptr;
  const LensGrid* lensA = nullptr;
  const LensGrid* lensB = nullptr;
};
// True when every element of the rotation is a finite number.
bool rotationIsFinite(const GLTK::Matrix3x3& rotation);
// False, with `meshes` left as they were, when the rotation is not finite: a NaN would reach the
// lens lookups as a grid index.
bool buildSphereMeshes(const SphereMeshInputs& inputs, SphereMeshes& meshes);

// Columns of the output grid for an output `width` (rows are half as many). The quadratic's error in
// pixels grows with the width and the cube of the cell's angle: 50 columns at 3840, 40 at 1920 (cells
// of 77 and 48 px), at least 8, keep it near a tenth of a pixel.
int sphereMeshColumns(int width);
