// The output meshes drawn on the CPU: the same cells the GL renderer draws, rasterised straight from
// the decoded source plane into the output plane. Per output row, each cell's quadratic from output
// pixel to source coordinate is stepped along its part of the row by forward differences in 32.32 fixed
// point into one row of sampling positions (texel centres at k + 0.5, clamped to the edge, as a linearly
// filtered texture); the row is then sampled in one pass, bilinear with 6-bit fractions, the source
// lines of both texel rows fetched ahead of the reads. In the seam band lens B is sampled only where it
// contributes: alone where its weight is whole, blended over lens A with the GL renderer's weight where
// both show. Rows are split over a thread pool made once; a frame's draw allocates nothing once the
// first frame has sized the scratch rows.
//
// The stepping and sampling have a plain C++ path, an SSE4.1 and an AVX2 path (chosen at run time); all
// work on the same integer positions and weights, so they write the same bytes. The SIMD paths hint
// the source's cache lines ahead of the reads for every pixel, every fourth or none; each plane's
// first draws try all three and the fastest is kept (it depends on the machine's caches and the
// source's size, never on the picture).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stitcher/engine/cpu/fastest_choice.h"
#include "stitcher/engine/cpu/row_thread_pool.h"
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
  // How far ahead the source is fetched: chosen by timing the first draws of each kind of plane, or
  // one way for good.
  enum class Prefetch { Fastest, EveryPixel, EveryFourthPixel, None };
  void setPrefetch(Prefetch prefetch) { prefetch_ = prefetch; }
  // The way the next draw of a plane with `channels` (1 or 2) uses (Fastest while still trying).
  Prefetch prefetchFor(int channels) const;
  int threads() const { return pool_.size(); }

  // Draws `meshes` (built for the target's width) from `source` into `target`: lens A's cells, lens B's
  // own cells, then lens B blended over the band. False (nothing drawn) when a plane is invalid, the
  // source is smaller than 2 × 2 or the planes' channel counts differ.
  bool draw(const SphereMeshes& meshes, const RasterPlane& source, const RasterPlane& target);

  // The covered pixels [begin, end) of the band's row that starts at `base` in the positions.
  struct Span {
    int base, begin, end;
  };
  // Per worker: the sampling positions of one band of output rows and the blend band's pixels of lens B.
  struct Scratch {
    std::vector<int32_t> offset;  // byte offset of the top-left texel in the source, per output pixel
    std::vector<uint16_t> fraction;  // horizontal | vertical << 8, in 64ths of a texel
    std::vector<Span> spans;
    // Pixels where both lenses contribute: where (in the target), lens B's position and weight, its sample.
    std::vector<uint8_t*> mixAt;
    std::vector<int32_t> mixOffset;
    std::vector<uint16_t> mixFraction;
    std::vector<uint8_t> mixAlpha;
    std::vector<uint8_t> mixed;
  };

private:
  struct Placed;
  // The frame's cells in the order of drawing, and per band of rows the cells that reach into it.
  void place(const SphereMeshes& meshes, int width, int height, int sourceWidth, int sourceHeight);

  RowThreadPool pool_;
  std::vector<Scratch> scratch_;
  Path path_;
  Prefetch prefetch_ = Prefetch::Fastest;
  std::array<FastestChoice, 2> prefetchChoice_{FastestChoice(3), FastestChoice(3)};  // luma, Cb Cr
  std::vector<Placed> cells_;
  std::vector<uint32_t> bandStart_;  // band b's cells are bandCells_[bandStart_[b] … bandStart_[b + 1])
  std::vector<uint32_t> bandCells_;
  std::vector<uint32_t> bandFill_;
};
