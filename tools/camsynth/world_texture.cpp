// Cube-map baking and sampling of the world scene.
#include "tools/camsynth/world_texture.h"

#include <cmath>

#include "tools/camsynth/parallel.h"

namespace camsynth {
namespace {

// Face f = 2·axis + (negative ? 1 : 0); within a face (u, v) are the two other components divided by
// the major one's magnitude, in axis order.
Vec3 faceDirection(int face, double u, double v) {
  // Component order must match coord(): for y < 0 it returns face 3 with u = x and v = z, and face
  // 3 here gives (u, -1, v).
  const double sign = (face & 1) ? -1.0 : 1.0;
  switch (face >> 1) {
    case 0: return {sign, u, v};
    case 1: return {u, sign, v};
    default: return {u, v, sign};
  }
}

}  // namespace

// The initialisers rely on stride_ being declared before texels_, whose size is computed from it.
WorldTexture::WorldTexture(const WorldScene& scene, int faceSize, unsigned threads)
    : faceSize_(faceSize), stride_(faceSize + 2), texels_(static_cast<size_t>(6) * stride_ * stride_) {
  const int rows = 6 * stride_;
  // The six faces form one strip of rows; each row writes only its own stride_ texels, so bands
  // can be filled in parallel.
  parallelRows(rows, threads, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      const int face = row / stride_, j = row % stride_;
      // Border rows fall outside ±1: with faceSize_ 4, j = 0 gives -1.25 and j = 1 gives -0.75.
      const double v = ((j - 1 + 0.5) / faceSize_) * 2.0 - 1.0;
      uint32_t* out = &texels_[static_cast<size_t>(row) * stride_];
      for (int i = 0; i < stride_; ++i) {
        const double u = ((i - 1 + 0.5) / faceSize_) * 2.0 - 1.0;
        const Rgb c = scene.colour(normalized(faceDirection(face, u, v)));
        // Channels must round to 0 … 255, or they would spill into the neighbouring byte.
        out[i] = static_cast<uint32_t>(std::lround(c.r)) | static_cast<uint32_t>(std::lround(c.g)) << 8 |
                 static_cast<uint32_t>(std::lround(c.b)) << 16;
      }
    }
  });
}

void WorldTexture::sample(float x, float y, float z, float rgb[3]) const {
  const Coord c = coord(x, y, z);
  // locate() caps the indices at faceSize_, so p[1] and the row at q reach at most the far border
  // texel.
  const Lookup at = locate(c.face, c.u, c.v);
  const uint32_t* p = &texels_[at.texel];
  const uint32_t* q = p + stride_;
  for (int ch = 0; ch < 3; ++ch) {
    auto channel = [ch](uint32_t t) { return static_cast<float>((t >> (8 * ch)) & 0xFF); };
    const float top = channel(p[0]) + (channel(p[1]) - channel(p[0])) * at.tu;
    const float bottom = channel(q[0]) + (channel(q[1]) - channel(q[0])) * at.tu;
    rgb[ch] = top + (bottom - top) * at.tv;
  }
}

}  // namespace camsynth
