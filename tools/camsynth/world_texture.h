// The world scene baked into a cube map, so that rendering a frame costs one table lookup per pixel
// instead of evaluating the scene (and its trigonometry) again: a direction picks a face by its
// largest component and two divisions give the texel. Each face carries a one-texel border taken
// from the scene itself, so bilinear filtering needs no special case at face edges.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/camsynth/geometry.h"
#include "tools/camsynth/world_scene.h"

namespace camsynth {

class WorldTexture {
public:
  // Bakes `scene` with `faceSize` texels along each face edge.
  WorldTexture(const WorldScene& scene, int faceSize, unsigned threads);

  int faceSize() const { return faceSize_; }

  // Bilinear colour along a direction (need not be normalised, must not be zero); 0 … 255 floats.
  void sample(float x, float y, float z, float rgb[3]) const;
  // Where a direction lands: its face and continuous texel coordinates inside the padded face.
  // Within one face the coordinates change smoothly with the direction, so they may be interpolated.
  struct Coord {
    int face;
    float u, v;
  };
  inline Coord coord(float x, float y, float z) const;
  // The bilinear lookup at a coordinate in 7-bit fixed-point weights, the three channels filtered side
  // by side in one 64-bit word: the per-pixel path of frame rendering. Within 2 levels of sample().
  inline void fetch8(int face, float u, float v, uint8_t rgb[3]) const;

private:
  // The lower-left texel of a coordinate's 2 × 2 neighbourhood and the fractions.
  struct Lookup {
    size_t texel;
    float tu, tv;
  };
  inline Lookup locate(int face, float u, float v) const;

  int faceSize_;
  int stride_;                  // faceSize_ + 2
  std::vector<uint32_t> texels_;  // 6 faces × stride_², R in the low byte, then G, B
};

inline WorldTexture::Coord WorldTexture::coord(float x, float y, float z) const {
  const float ax = x < 0 ? -x : x, ay = y < 0 ? -y : y, az = z < 0 ? -z : z;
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
  // Texel centres sit at (i − 1 + 0.5) in the padded face; shifted so that truncation gives the
  // lower neighbour (the coordinates are never negative).
  return {face, u * scale + 0.5f * faceSize_ + 0.5f, v * scale + 0.5f * faceSize_ + 0.5f};
}

inline WorldTexture::Lookup WorldTexture::locate(int face, float fu, float fv) const {
  int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
  iu = iu < 0 ? 0 : (iu > faceSize_ ? faceSize_ : iu);
  iv = iv < 0 ? 0 : (iv > faceSize_ ? faceSize_ : iv);
  return {(static_cast<size_t>(face) * stride_ + iv) * stride_ + iu, fu - iu, fv - iv};
}

inline void WorldTexture::fetch8(int face, float u, float v, uint8_t rgb[3]) const {
  const Lookup at = locate(face, u, v);
  const uint32_t* p = texels_.data() + at.texel;
  const uint32_t* q = p + stride_;
  const int wu = static_cast<int>(at.tu * 128.f + 0.5f), wv = static_cast<int>(at.tv * 128.f + 0.5f);
#if defined(__SSE2__)
  // Both texel pairs as 16-bit lanes (R G B A of the left texel, then of the right one): one
  // vertical blend for both columns, then the horizontal blend of the two halves.
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(64);
  __m128i top, bottom;
  std::memcpy(&top, p, 8);
  std::memcpy(&bottom, q, 8);
  top = _mm_unpacklo_epi8(top, zero);
  bottom = _mm_unpacklo_epi8(bottom, zero);
  __m128i columns = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(128 - wv))),
                                  _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(wv))));
  columns = _mm_srli_epi16(_mm_add_epi16(columns, round), 7);
  const short l = static_cast<short>(128 - wu), r = static_cast<short>(wu);
  __m128i mixed = _mm_mullo_epi16(columns, _mm_setr_epi16(l, l, l, l, r, r, r, r));
  mixed = _mm_add_epi16(mixed, _mm_srli_si128(mixed, 8));
  mixed = _mm_srli_epi16(_mm_add_epi16(mixed, round), 7);
  const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed)));
  rgb[0] = static_cast<uint8_t>(packed);
  rgb[1] = static_cast<uint8_t>(packed >> 8);
  rgb[2] = static_cast<uint8_t>(packed >> 16);
#else
  // R, G, B spread into 16-bit lanes of a 64-bit word, so one multiply filters all three.
  auto spread = [](uint32_t t) -> uint64_t {
    return (t & 0xFFull) | ((t & 0xFF00ull) << 8) | ((t & 0xFF0000ull) << 16);
  };
  constexpr uint64_t kLanes = 0x000000FF00FF00FFull;  // after the shift: three bytes, one per lane
  constexpr uint64_t kRound = 0x0000004000400040ull;
  const uint64_t wu64 = static_cast<uint32_t>(wu), wv64 = static_cast<uint32_t>(wv);
  const uint64_t left = ((spread(p[0]) * (128 - wv64) + spread(q[0]) * wv64 + kRound) >> 7) & kLanes;
  const uint64_t right = ((spread(p[1]) * (128 - wv64) + spread(q[1]) * wv64 + kRound) >> 7) & kLanes;
  const uint64_t mixed = ((left * (128 - wu64) + right * wu64 + kRound) >> 7) & kLanes;
  rgb[0] = static_cast<uint8_t>(mixed);
  rgb[1] = static_cast<uint8_t>(mixed >> 16);
  rgb[2] = static_cast<uint8_t>(mixed >> 32);
#endif
}

}  // namespace camsynth
