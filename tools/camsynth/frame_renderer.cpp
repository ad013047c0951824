// Per-frame rendering; the hot loops allocate nothing.
#include "tools/camsynth/frame_renderer.h"

#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {
namespace {

struct Rot {
  float m[9];
  explicit Rot(const Mat3& r) {
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(r.m[i / 3][i % 3]);
  }
};

inline uint8_t toByte(float v) { return static_cast<uint8_t>(v < 0.f ? 0.f : (v > 255.f ? 255.f : v + 0.5f)); }

}  // namespace

void renderFisheyeFrame(const DirectionTable& table, const WorldTexture& world, const Mat3& cameraToWorld,
                        RgbImage& out, unsigned threads) {
  const Rot r(cameraToWorld);
  parallelRows(table.height, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      const float* d = &table.xyz[static_cast<size_t>(row) * table.width * 3];
      uint8_t* o = &out.pixels[static_cast<size_t>(row) * out.width * 3];
      for (int col = 0; col < table.width; ++col, d += 3, o += 3) {
        if (d[0] == 0.f && d[1] == 0.f && d[2] == 0.f) {
          o[0] = o[1] = o[2] = 0;
          continue;
        }
        const float x = r.m[0] * d[0] + r.m[1] * d[1] + r.m[2] * d[2];
        const float y = r.m[3] * d[0] + r.m[4] * d[1] + r.m[5] * d[2];
        const float z = r.m[6] * d[0] + r.m[7] * d[1] + r.m[8] * d[2];
        float rgb[3];
        world.sample(x, y, z, rgb);
        o[0] = toByte(rgb[0]);
        o[1] = toByte(rgb[1]);
        o[2] = toByte(rgb[2]);
      }
    }
  });
}

void renderEquirect(const WorldTexture& world, const Mat3& frameToWorld, RgbImage& out, unsigned threads) {
  const Rot r(frameToWorld);
  parallelRows(out.height, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      uint8_t* o = &out.pixels[static_cast<size_t>(row) * out.width * 3];
      for (int col = 0; col < out.width; ++col, o += 3) {
        const Vec3 v = equirectDirection(col, row, out.width, out.height);
        const float dx = static_cast<float>(v.x), dy = static_cast<float>(v.y), dz = static_cast<float>(v.z);
        float rgb[3];
        world.sample(r.m[0] * dx + r.m[1] * dy + r.m[2] * dz, r.m[3] * dx + r.m[4] * dy + r.m[5] * dz,
                     r.m[6] * dx + r.m[7] * dy + r.m[8] * dz, rgb);
        o[0] = toByte(rgb[0]);
        o[1] = toByte(rgb[1]);
        o[2] = toByte(rgb[2]);
      }
    }
  });
}

}  // namespace camsynth
