// The CPU renderer alone: nanoseconds per output pixel of one frame (luma and chroma planes from a
// 3840 × 1920 or 1920 × 960 dual-fisheye source into an output of the same size), per sampling path and
// thread count. Ideal equidistant 200° lenses; the mesh build is timed apart from the draw.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <vector>

#include "stitcher/engine/mesh_raster.h"
#include "stitcher/engine/sphere_mesh.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Builds an ideal lens table in which s runs round the circle and t is the polar angle as a
// fraction of 180°. Lens A looks at t = 0 and lens B at t = 1, so the radius grows from opposite
// ends. The half field of 100° lies at radius 0.5: at t = 0.5 the angle is 90° and the radius 90 /
// 100 × 0.5 = 0.45.
LensGrid fisheyeGrid(bool lensA) {
  const int width = 121, height = 61;
  std::vector<GLTK::Vector2> texcoords;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double s = static_cast<double>(c) / (width - 1), t = static_cast<double>(r) / (height - 1);
      const double angle = lensA ? kPi * t : kPi * (1 - t);
      const double radius = angle / (kPi * 100.0 / 180.0) * 0.5;
      // The horizontal offset is halved because the frame is twice as wide as high; without it
      // each image circle would be stretched sideways.
      texcoords.push_back({static_cast<float>((lensA ? 0.75 : 0.25) + radius * std::cos(2 * kPi * s) * 0.5),
                           static_cast<float>(0.5 + radius * std::sin(2 * kPi * s))});
    }
  return LensGrid(width, height, std::move(texcoords));
}

const char* name(MeshRaster::Path path) {
  switch (path) {
    case MeshRaster::Path::Plain: return "plain";
    case MeshRaster::Path::Sse41: return "SSE4.1";
    case MeshRaster::Path::Avx2: return "AVX2";
  }
  return "?";
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// The meshes are built once per output width and shared by each path and thread count, so the
// printed draw times leave the build out.
int main() {
  const LensGrid a = fisheyeGrid(true), b = fisheyeGrid(false);
  GLTK::Matrix3x3 m;
  const double roll = 0.15;
  m.m[1][1] = static_cast<float>(std::cos(roll));
  m.m[1][2] = static_cast<float>(-std::sin(roll));
  m.m[2][1] = static_cast<float>(std::sin(roll));
  m.m[2][2] = static_cast<float>(std::cos(roll));
  for (int width : {3840, 1920}) {
    const int height = width / 2, cw = width / 2, chh = height / 2;
    std::vector<uint8_t> srcY(static_cast<size_t>(width) * height), srcUV(static_cast<size_t>(cw) * chh * 2);
    // The cast keeps the low byte, so values wrap at 256: i = 2048 gives 14336 + 1 = 14337, stored
    // as 1.
    for (size_t i = 0; i < srcY.size(); ++i) srcY[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    for (size_t i = 0; i < srcUV.size(); ++i) srcUV[i] = static_cast<uint8_t>(i * 5 + (i >> 10));
    std::vector<uint8_t> dstY(srcY.size()), dstUV(srcUV.size());
    SphereMeshes lumaMeshes, chromaMeshes;
    SphereMeshInputs in;
    in.rotation = m;
    in.lensA = &a;
    in.lensB = &b;
    const auto buildStart = std::chrono::steady_clock::now();
    in.columns = sphereMeshColumns(width);
    in.rows = (in.columns + 1) / 2;
    buildSphereMeshes(in, lumaMeshes);
    // The same inputs are used again with the rotation and lenses unchanged; just the cell counts
    // drop to what the half-width chroma plane needs.
    in.columns = sphereMeshColumns(cw);
    in.rows = (in.columns + 1) / 2;
    buildSphereMeshes(in, chromaMeshes);
    const double build = seconds(std::chrono::steady_clock::now() - buildStart);
    std::printf("%dx%d: mesh build %.2f ms\n", width, height, build * 1e3);
    for (const auto path : {MeshRaster::Path::Plain, MeshRaster::Path::Sse41, MeshRaster::Path::Avx2}) {
      for (int threads : {1, 2}) {
        MeshRaster raster(threads);
        raster.setPath(path);
        // setPath falls back to the plain path when the processor lacks the one asked for.
        // Skipping here keeps plain timings from being printed under another path's name.
        if (raster.path() != path) continue;
        const RasterPlane sy{srcY.data(), width, height, static_cast<size_t>(width), 1};
        const RasterPlane suv{srcUV.data(), cw, chh, static_cast<size_t>(cw) * 2, 2};
        const RasterPlane dy{dstY.data(), width, height, static_cast<size_t>(width), 1};
        const RasterPlane duv{dstUV.data(), cw, chh, static_cast<size_t>(cw) * 2, 2};
        // Wall time (best of the runs) and processor time (all threads, mean): on a loaded machine the
        // second is the figure that says what a pixel costs.
        double best = 1e9;
        // The first run also sizes the raster's scratch rows. Taking the minimum hides that cost
        // from the wall time, while the processor mean still includes an eighth of it.
        constexpr int kRuns = 8;
        const std::clock_t cpuStart = std::clock();
        for (int run = 0; run < kRuns; ++run) {
          const auto start = std::chrono::steady_clock::now();
          raster.draw(lumaMeshes, sy, dy);
          raster.draw(chromaMeshes, suv, duv);
          best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
        }
        const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / kRuns;
        // Counts luma pixels alone, although the measured time covers the chroma draw as well. At
        // 3840 × 1920 that is 7,372,800 pixels, so a 10 ms frame prints about 1.36 ns.
        const double pixels = static_cast<double>(width) * height;
        std::printf("%dx%d %s, %d thread%s: %.2f ms a frame (%.2f ns per output pixel), processor %.2f ns per output pixel\n",
                    width, height, name(path), threads, threads > 1 ? "s" : "",
                    best * 1e3, best * 1e9 / pixels, cpu * 1e9 / pixels);
      }
    }
  }
  return 0;
}
