// The output meshes drawn on the CPU: the same cells the GL renderer draws, rasterised straight from
// the decoded source plane into the output plane. Per cell and row, the quadratic from output pixel to
// source coordinate is stepped along the row by forward differences in 32.32 fixed point; each pixel
// then takes a bilinear sample with 8-bit weights (texel centres at k + 0.5, clamped to the edge, as a
// linearly filtered texture), and the seam band's cells blend lens B over lens A with the weight the
// GL renderer's blended draw uses. Rows are split over a thread pool made once; a frame's draw
// allocates nothing once the first frame has sized the scratch rows.
//
// The stepping and bilinear sampling have a plain C++ path, an SSE4.1 and an AVX2 path (chosen at run
// time); all work on the same integer coordinates and weights, so they write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stitcher/engine/row_thread_pool.h"
#include "stitcher/engine/sphere_mesh.h"

// One plane of 8-bit samples: `channels` interleaved per pixel (1 luma, 2 Cb Cr), rows `stride` apart.
struct RasterPlane {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;
  int channels = 1;

  bool isValid() const {
    return data != nullptr && width > 0 && height > 0 && (channels == 1 || channels == 2) &&
           stride >= static_cast<size_t>(width) * static_cast<size_t>(channels);
  }
};

class MeshRaster {
public:
  enum class Path { Plain, Sse41, Avx2 };

  // `threads` draw the rows (the caller is one of them).
  explicit MeshRaster(int threads);
  ~MeshRaster();
  MeshRaster(const MeshRaster&) = delete;
  MeshRaster& operator=(const MeshRaster&) = delete;

  // The fastest path this processor runs.
  static Path bestPath();
  // Forces a path (a path the processor lacks falls back to the plain one).
  void setPath(Path path);
  Path path() const { return path_; }
  int threads() const { return pool_.size(); }

  // Draws `meshes` (built for the target's width) from `source` into `target`: lens A's cells, lens B's
  // own cells, then lens B blended over the band. False (nothing drawn) when a plane is invalid, the
  // source is smaller than 2 × 2 or the planes' channel counts differ.
  bool draw(const SphereMeshes& meshes, const RasterPlane& source, const RasterPlane& target);

  // Per worker: the sampling positions of one cell row and the blended samples.
  struct Scratch {
    std::vector<int32_t> offset;  // byte offset of the top-left texel in the source
    std::vector<int32_t> weight;  // horizontal weight (0 … 256) | vertical weight << 16
    std::vector<uint8_t> blended;
    std::vector<uint8_t> alpha;  // lens B's weight per pixel of a blended row
  };

private:
  struct Placed;
  // The frame's cells in the order of drawing, and per band of rows the cells that reach into it.
  void place(const SphereMeshes& meshes, int width, int height);

  RowThreadPool pool_;
  std::vector<Scratch> scratch_;
  Path path_;
  std::vector<Placed> cells_;
  std::vector<uint32_t> bandStart_;  // band b's cells are bandCells_[bandStart_[b] … bandStart_[b + 1])
  std::vector<uint32_t> bandCells_;
  std::vector<uint32_t> bandFill_;
};
