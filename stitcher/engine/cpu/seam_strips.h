// The seam pre-pass's strips drawn on the CPU, as the GL pre-pass draws them: each lens's view of the
// seam frame (W × W/2 pixels, column x and row y standing for s = (x + 0.5) / W, t = (y + 0.5) / (W/2)),
// sampled bilinearly from the source luma (clamped to the edge) at the lens grid's texture coordinate,
// and its quarter-size copy (each pixel the mean of the four view pixels at the centre of its 4 × 4
// block, where a linear filter samples it). Only the rows a gap job holds are drawn: the middle rows of
// lens A's view (the template) and lens B's (the search area), and of their quarter-size copies.
#pragma once

#include <cstdint>
#include <vector>

#include "gltk/vector_types.h"
#include "stitcher/analysis/gap_processor_async.h"
#include "stitcher/engine/cpu/mesh_raster.h"
#include "stitcher/engine/sphere_mesh.h"

class SeamStrips {
public:
  // `viewWidth`: the view's width W (the source's decoded width).
  explicit SeamStrips(int viewWidth);

  // Fills `job`'s four strips from `luma` (one channel) through both lenses' grids.
  void draw(const LensGrid& lensA, const LensGrid& lensB, const RasterPlane& luma, GapProcessorAsync::FrameInfo& job);

  // Row `row` of a lens's view, its first `width` pixels.
  void drawRow(const LensGrid& lens, const RasterPlane& luma, int row, int width, uint8_t* out);

  // The rows are drawn eight pixels at a time where the processor has AVX2, else by the plain loop;
  // both write the same bytes. `setSimd(false)` keeps to the plain loop.
  void setSimd(bool on) { simd_ = on; }
  bool simd() const;

private:
  // `rows` rows from view row `first` into `out` (rows `width` apart), and `smallRows` rows of the
  // quarter-size copy from its row `smallFirst` into `smallOut` (rows `smallWidth` apart).
  void drawStrip(const LensGrid& lens, const RasterPlane& luma, int rows, int width, uint8_t* out, int smallRows,
                 int smallWidth, uint8_t* smallOut);

  int viewWidth_;
  int viewHeight_;
  bool simd_ = true;
  std::vector<GLTK::Vector2> columns_;
  std::vector<uint8_t> pair_;  // the two view rows one row of the quarter-size copy averages
};
