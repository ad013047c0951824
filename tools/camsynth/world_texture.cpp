// Cube-map baking and sampling of the world scene.
#include "tools/camsynth/world_texture.h"

#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {
namespace {

// Face f = 2·axis + (negative ? 1 : 0); within a face (u, v) are the two other components divided by
// the major one's magnitude, in axis order.
Vec3 faceDirection(int face, double u, double v) {
  const double sign = (face & 1) ? -1.0 : 1.0;
  switch (face >> 1) {
    case 0: return {sign, u, v};
    case 1: return {u, sign, v};
    default: return {u, v, sign};
  }
}

}  // namespace

WorldTexture::WorldTexture(const WorldScene& scene, int faceSize, unsigned threads)
    : faceSize_(faceSize), stride_(faceSize + 2), texels_(static_cast<size_t>(6) * stride_ * stride_ * 4) {
  const int rows = 6 * stride_;
  parallelRows(rows, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      const int face = row / stride_, j = row % stride_;
      const double v = ((j - 1 + 0.5) / faceSize_) * 2.0 - 1.0;
      uint8_t* out = &texels_[static_cast<size_t>(row) * stride_ * 4];
      for (int i = 0; i < stride_; ++i) {
        const double u = ((i - 1 + 0.5) / faceSize_) * 2.0 - 1.0;
        const Rgb c = scene.colour(normalized(faceDirection(face, u, v)));
        out[4 * i + 0] = static_cast<uint8_t>(std::lround(c.r));
        out[4 * i + 1] = static_cast<uint8_t>(std::lround(c.g));
        out[4 * i + 2] = static_cast<uint8_t>(std::lround(c.b));
        out[4 * i + 3] = 255;
      }
    }
  });
}

void WorldTexture::sample(float x, float y, float z, float rgb[3]) const {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  int face;
  float u, v, m;
  if (ax >= ay && ax >= az) {
    face = x < 0 ? 1 : 0, m = ax, u = y, v = z;
  } else if (ay >= az) {
    face = y < 0 ? 3 : 2, m = ay, u = x, v = z;
  } else {
    face = z < 0 ? 5 : 4, m = az, u = x, v = y;
  }
  const float scale = 0.5f * faceSize_ / m;
  // Texel centres sit at (i − 1 + 0.5); shift so that floor() gives the lower neighbour.
  const float fu = u * scale + 0.5f * faceSize_ + 0.5f;
  const float fv = v * scale + 0.5f * faceSize_ + 0.5f;
  int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
  iu = iu < 0 ? 0 : (iu > faceSize_ ? faceSize_ : iu);
  iv = iv < 0 ? 0 : (iv > faceSize_ ? faceSize_ : iv);
  const float tu = fu - iu, tv = fv - iv;
  const uint8_t* p = &texels_[(static_cast<size_t>(face) * stride_ + iv) * stride_ * 4 + static_cast<size_t>(iu) * 4];
  const uint8_t* q = p + static_cast<size_t>(stride_) * 4;
  for (int c = 0; c < 3; ++c) {
    const float top = p[c] + (p[4 + c] - p[c]) * tu;
    const float bottom = q[c] + (q[4 + c] - q[c]) * tu;
    rgb[c] = top + (bottom - top) * tv;
  }
}

}  // namespace camsynth
