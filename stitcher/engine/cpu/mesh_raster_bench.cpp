// The CPU renderer alone: processor milliseconds per frame (luma and chroma planes of a dual-fisheye NV12
// source into an equirectangular output), per sampling path and thread count, and the per-frame mesh
// build (the mapping, rebuilt every frame when levelling or stabilisation turns the view) apart.
//
//   mesh_raster_bench [--only PATH-THREADS] [SOURCE-OUTPUT ...]
//       SOURCE-OUTPUT e.g. 1920-1920 3840-1920 3840-3840 (widths; heights are half); --only avx2-1 runs
//       that path and thread count alone (for a profiler)
//
// Ideal equidistant 200° lenses, a camera held upright with a tilt. One line per case and path, then
// per case a line "renderer-ms SOURCE-OUTPUT MS" with the fastest path's one-thread figure (draw of
// both planes, the mesh build not included) and "mapping-ms SOURCE-OUTPUT MS" with the mesh build's,
// for scripts.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "stitcher/engine/cpu/mesh_raster.h"
#include "stitcher/engine/sphere_mesh.h"

namespace {

constexpr double kPi = std::numbers::pi;

LensGrid fisheyeGrid(bool lensA) {
  const int width = 121, height = 61;
  std::vector<GLTK::Vector2> texcoords;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double s = static_cast<double>(c) / (width - 1), t = static_cast<double>(r) / (height - 1);
      const double angle = lensA ? kPi * t : kPi * (1 - t);
      const double radius = angle / (kPi * 100.0 / 180.0) * 0.5;
      // As the camera's own tables have it: longitude 0 (the camera's top) up in the picture.
      const double side = lensA ? -std::sin(2 * kPi * s) : std::sin(2 * kPi * s);
      texcoords.push_back({static_cast<float>((lensA ? 0.75 : 0.25) + radius * side * 0.5),
                           static_cast<float>(0.5 - radius * std::cos(2 * kPi * s))});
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

std::string lowerName(MeshRaster::Path path) {
  std::string text = name(path);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

double cpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
// All threads' processor time (the draws), and the calling thread's alone (the mesh build, which runs
// on it).
double processMs() { return cpuMs(CLOCK_PROCESS_CPUTIME_ID); }
double threadMs() { return cpuMs(CLOCK_THREAD_CPUTIME_ID); }

GLTK::Matrix3x3 roll(double angle) {
  GLTK::Matrix3x3 m;
  m.m[1][1] = static_cast<float>(std::cos(angle));
  m.m[1][2] = static_cast<float>(-std::sin(angle));
  m.m[2][1] = static_cast<float>(std::sin(angle));
  m.m[2][2] = static_cast<float>(std::cos(angle));
  return m;
}

// A camera held upright, as in most movies: the stitcher's quarter turn (the lenses' axes level, the
// picture centred on lens A) after a small tilt that changes every frame. MESH_RASTER_BENCH_FLAT=1 gives
// a camera lying on its back instead (the lenses' axes at the poles of the picture, each output row a
// circle around a lens centre: the same work, more scattered reads).
GLTK::Matrix3x3 orientation(int frame) {
  const GLTK::Matrix3x3 tilt = roll(0.15 + 0.001 * frame);
  if (std::getenv("MESH_RASTER_BENCH_FLAT")) return tilt;
  GLTK::Matrix3x3 quarter;
  quarter.m[0][0] = 0.0f;
  quarter.m[0][1] = 1.0f;
  quarter.m[1][0] = -1.0f;
  quarter.m[1][1] = 0.0f;
  return quarter * tilt;
}

const char* prefetchName(MeshRaster::Prefetch prefetch) {
  switch (prefetch) {
    case MeshRaster::Prefetch::Fastest: return "still trying";
    case MeshRaster::Prefetch::EveryPixel: return "every pixel";
    case MeshRaster::Prefetch::EveryFourthPixel: return "every fourth pixel";
    case MeshRaster::Prefetch::None: return "none";
  }
  return "?";
}

struct Case {
  int source = 0, output = 0;
};

bool parseCase(const char* text, Case& c) {
  return std::sscanf(text, "%d-%d", &c.source, &c.output) == 2 && c.source >= 16 && c.output >= 16 &&
         c.source % 4 == 0 && c.output % 4 == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    Case c;
    if (std::string(argv[i]) == "--only" && i + 1 < argc) {
      only = argv[++i];
      continue;
    }
    if (!parseCase(argv[i], c)) {
      std::fprintf(stderr,
                   "usage: mesh_raster_bench [--only plain|sse4.1|avx2-THREADS] [SOURCE-OUTPUT ...] (widths, "
                   "multiples of 4)\n");
      return 2;
    }
    cases.push_back(c);
  }
  if (cases.empty()) cases = {{1920, 1920}, {3840, 1920}, {3840, 3840}};
  const LensGrid a = fisheyeGrid(true), b = fisheyeGrid(false);
  for (const Case& cs : cases) {
    const int sw = cs.source, sh = sw / 2, ow = cs.output, oh = ow / 2;
    std::vector<uint8_t> srcY(static_cast<size_t>(sw) * sh), srcUV(static_cast<size_t>(sw) * sh / 2);
    for (size_t i = 0; i < srcY.size(); ++i) srcY[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    for (size_t i = 0; i < srcUV.size(); ++i) srcUV[i] = static_cast<uint8_t>(i * 5 + (i >> 10));
    std::vector<uint8_t> dstY(static_cast<size_t>(ow) * oh), dstUV(static_cast<size_t>(ow) * oh / 2);
    SphereMeshes meshes;
    SphereMeshInputs in;
    in.lensA = &a;
    in.lensB = &b;
    // The mapping of a frame: the meshes at a new rotation, built for the luma plane; the chroma plane is
    // drawn from the same meshes (they are in output-relative coordinates), as Panofuse draws them.
    const auto build = [&](int frame) {
      in.rotation = orientation(frame);
      in.columns = sphereMeshColumns(ow);
      in.rows = (in.columns + 1) / 2;
      buildSphereMeshes(in, meshes);
    };
    // A run's first build sizes the meshes' lists; the figure is a frame's after that, the best of
    // five runs (as the limit benchmark times its grid).
    constexpr int kBuilds = 20;
    build(0);
    double buildMs = 1e9;
    for (int run = 0; run < 5; ++run) {
      const double buildStart = threadMs();
      for (int f = 0; f < kBuilds; ++f) build(f);
      buildMs = std::min(buildMs, (threadMs() - buildStart) / kBuilds);
    }
    std::printf("%d-%d: mesh build (the mapping of a frame) %.3f ms a frame\n", sw, ow, buildMs);
    double fastest = 1e9;
    for (const auto path : {MeshRaster::Path::Plain, MeshRaster::Path::Sse41, MeshRaster::Path::Avx2}) {
      for (int threads : {1, 2}) {
        MeshRaster raster(threads);
        raster.setPath(path);
        if (raster.path() != path) continue;
        if (!only.empty() && only != lowerName(path) + "-" + std::to_string(threads)) continue;
        const RasterPlane sy{srcY.data(), sw, sh, static_cast<size_t>(sw), 1};
        const RasterPlane suv{srcUV.data(), sw / 2, sh / 2, static_cast<size_t>(sw), 2};
        const RasterPlane dy{dstY.data(), ow, oh, static_cast<size_t>(ow), 1};
        const RasterPlane duv{dstUV.data(), ow / 2, oh / 2, static_cast<size_t>(ow), 2};
        raster.draw(meshes, sy, dy);
        raster.draw(meshes, suv, duv);
        // Processor time of all threads, the best of five runs: on a shared machine the figure that
        // says what a frame costs (others' load only ever adds to it).
        const int frames = path == MeshRaster::Path::Plain ? 4 : 20;
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
          const double start = processMs();
          for (int f = 0; f < frames; ++f) {
            raster.draw(meshes, sy, dy);
            raster.draw(meshes, suv, duv);
          }
          runs.push_back((processMs() - start) / frames);
        }
        std::sort(runs.begin(), runs.end());
        const double ms = runs.front();
        // What was drawn, so that a change meant to keep the picture can be checked to keep it.
        uint64_t hash = 1469598103934665603ull;
        for (const auto* plane : {&dstY, &dstUV}) {
          for (const uint8_t byte : *plane) hash = (hash ^ byte) * 1099511628211ull;
        }
        if (threads == 1) fastest = std::min(fastest, ms);
        std::printf("%d-%d %s, %d thread%s: processor %.3f ms a frame (%.2f ns per output pixel), picture %016llx",
                    sw, ow, name(path), threads, threads > 1 ? "s" : "", ms,
                    ms * 1e6 / (static_cast<double>(ow) * oh), static_cast<unsigned long long>(hash));
        if (path != MeshRaster::Path::Plain) {
          std::printf(", fetching ahead: luma %s, Cb Cr %s", prefetchName(raster.prefetchFor(1)),
                      prefetchName(raster.prefetchFor(2)));
        }
        std::printf("\n");
      }
    }
    std::printf("renderer-ms %d-%d %.3f\n", sw, ow, fastest);
    std::printf("mapping-ms %d-%d %.3f\n", sw, ow, buildMs);
    std::fflush(stdout);
  }
  return 0;
}
