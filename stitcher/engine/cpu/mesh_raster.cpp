#include "stitcher/engine/cpu/mesh_raster.h"

#include "stitcher/engine/cpu/blend_runs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MESH_RASTER_X86 1
#endif

namespace {

// Rows per task: small enough to keep every worker busy to the end, large enough that walking the
// cell lists per task costs nothing.
constexpr int kBandRows = 16;
// Positions past a row's end that the sampling loops' look-ahead may read (never used as texels).
constexpr size_t kPositionSlack = 512;

// The first pixel whose centre lies at or right of `edge` (the rasteriser's top-left rule).
int firstCentreFrom(double edge) { return static_cast<int>(std::ceil(edge - 0.5)); }

struct Cell {
  double x0, x1, y0, y1;  // window coordinates of the edges
  int top, bottom, left, right;  // the pixels whose centres it covers: rows [top, bottom), columns [left, right)
  double invWidth, invHeight;
  bool blended;
  // The quadratic per coordinate (u, v): c00 + ξ·alongX + η·alongY + ξη·twist − ξ²·bulgeX − η²·bulgeY.
  double c00[2], alongX[2], alongY[2], twist[2], bulgeX[2], bulgeY[2];
  double seam[4];  // at the corners (0,0), (1,0), (0,1), (1,1)
  // Per row at η: the quadratic along the row (see `prepareRows`).
  double rowA[2][3], rowB[2][2], rowC[2];
  // Every position of the cell lies a texel or more inside the source (see `prepareRows`).
  bool inside;
};

Cell cellOf(const SphereVertex* v, int width, int height, bool blended) {
  Cell cell;
  cell.x0 = (v[0].x + 1.0) * 0.5 * width;
  cell.x1 = (v[1].x + 1.0) * 0.5 * width;
  cell.y0 = (v[0].y + 1.0) * 0.5 * height;
  cell.y1 = (v[2].y + 1.0) * 0.5 * height;
  cell.top = std::max(0, firstCentreFrom(cell.y0));
  cell.bottom = std::min(height, firstCentreFrom(cell.y1));
  cell.left = std::max(0, firstCentreFrom(cell.x0));
  cell.right = std::min(width, firstCentreFrom(cell.x1));
  cell.invWidth = 1.0 / (cell.x1 - cell.x0);
  cell.invHeight = 1.0 / (cell.y1 - cell.y0);
  cell.blended = blended;
  const double u[4] = {v[0].u, v[1].u, v[2].u, v[3].u};
  const double w[4] = {v[0].v, v[1].v, v[2].v, v[3].v};
  for (int c = 0; c < 2; ++c) {
    const double* p = c == 0 ? u : w;
    cell.c00[c] = p[0];
    cell.alongX[c] = p[1] - p[0];
    cell.alongY[c] = p[2] - p[0];
    // Corner (1, 0) carries first = −bulgeX; corner (0, 1) first = twist, second = bulgeY.
    cell.bulgeX[c] = -v[1].curve[c];
    cell.twist[c] = v[2].curve[c];
    cell.bulgeY[c] = v[2].curve[2 + c];
  }
  for (int i = 0; i < 4; ++i) cell.seam[i] = v[i].seam;
  return cell;
}

// The positions of one cell row: per coordinate (u, v) the quadratic a + b·k + c·k² in the row's pixel
// k from the cell row's first pixel, in 64ths of a texel (texel centres at k + 0.5, so the sample
// between texels k and k + 1 lies at 64·k + fraction). Evaluated in single precision as ((c·k + b)·k + a),
// the same operations in the same order on every path, so every path gets the same positions. Limits
// keep the values finite and far inside 32 bits whatever the mapping says.
struct RowQuadratic {
  float a[2], b[2], c[2];
  bool inside;  // the cell's: no position needs clamping
};

constexpr float kPositionLimit = 1073741824.0f;  // 2^30 64ths of a texel
constexpr double kFractionOneD = 64.0;          // a texel in 64ths

double finiteWithin(double x, double limit) { return std::isfinite(x) ? std::clamp(x, -limit, limit) : 0.0; }

// The quadratic of the cell row at η, for pixels from the cell's first column on: per coordinate
// a = rowA[0] + η·rowA[1] + η²·rowA[2], b = rowB[0] + η·rowB[1], c = rowC (worked out once a frame by
// `prepareRows`, so that a cell row costs a few multiplications).
RowQuadratic rowQuadratic(const Cell& cell, double eta) {
  RowQuadratic r;
  for (int c = 0; c < 2; ++c) {
    r.a[c] = static_cast<float>(cell.rowA[c][0] + eta * (cell.rowA[c][1] + eta * cell.rowA[c][2]));
    r.b[c] = static_cast<float>(cell.rowB[c][0] + eta * cell.rowB[c][1]);
    r.c[c] = static_cast<float>(cell.rowC[c]);
  }
  r.inside = cell.inside;
  return r;
}

// The cell's quadratic as one in the pixel k along a row (from the first covered column, in 64ths of a
// source texel) whose coefficients are polynomials in η.
void prepareRows(Cell& cell, int sourceWidth, int sourceHeight) {
  const double d = cell.invWidth;
  const double xi0 = (cell.left + 0.5 - cell.x0) * d;
  const int size[2] = {sourceWidth, sourceHeight};
  cell.inside = true;
  for (int c = 0; c < 2; ++c) {
    // The quadratic's range over the cell (ξ, η in [0, 1], where every covered pixel centre lies), term
    // by term; inside when it keeps a texel from the first and the last texel pair (the margin covers
    // the rounding of the single-precision evaluation).
    const double terms[5] = {cell.alongX[c], cell.alongY[c], cell.twist[c], -cell.bulgeX[c], -cell.bulgeY[c]};
    double low = cell.c00[c], high = cell.c00[c];
    for (const double t : terms) {
      low += std::min(t, 0.0);
      high += std::max(t, 0.0);
    }
    const double s = size[c] * 64.0;
    const double first = s * low - 32.0, last = s * high - 32.0;
    if (!(first >= kFractionOneD && last <= (size[c] - 3) * kFractionOneD)) cell.inside = false;
  }
  for (int c = 0; c < 2; ++c) {
    const double s = size[c] * 64.0;
    const double q = -cell.bulgeX[c];
    // Within these, a row's coefficients (η in [0, 1]) stay within 10^8, 10^5 and 10^3.
    cell.rowA[c][0] = finiteWithin(s * (cell.c00[c] + cell.alongX[c] * xi0 + q * xi0 * xi0) - 32.0, 3.0e7);
    cell.rowA[c][1] = finiteWithin(s * (cell.alongY[c] + cell.twist[c] * xi0), 3.0e7);
    cell.rowA[c][2] = finiteWithin(-s * cell.bulgeY[c], 3.0e7);
    cell.rowB[c][0] = finiteWithin(s * d * (cell.alongX[c] + 2.0 * q * xi0), 5.0e4);
    cell.rowB[c][1] = finiteWithin(s * d * cell.twist[c], 5.0e4);
    cell.rowC[c] = finiteWithin(q * d * d * s, 1.0e3);
  }
}

// The sampling position of one pixel: the byte offset of its top-left texel in the source, and the
// weights as 6-bit fractions (horizontal | vertical << 8, each 0 … 64; 64 puts all of a tap pair on
// the second texel, which is how clamping to the last pair reads).
constexpr int kFractionBits = 6;
constexpr int kFractionOne = 1 << kFractionBits;

// To the nearest integer, ties to even, as the SIMD conversions round.
inline int32_t roundToInt(float t) {
#ifdef MESH_RASTER_X86
  return _mm_cvtss_si32(_mm_set_ss(t));
#else
  return static_cast<int32_t>(std::nearbyint(t));
#endif
}

// One coordinate of a pixel: the texel index of the pair and the fraction, clamped to the edge pair
// (both taps on the first or last texel: fraction 0 or 64).
inline void axisPlain(const float (&q)[3], float k, int last, int& index, int& fraction) {
  float t = q[2] * k;
  t = t + q[1];
  t = t * k;
  t = t + q[0];
  t = std::min(std::max(t, -kPositionLimit), kPositionLimit);
  const int32_t n = roundToInt(t);
  const int i = n >> kFractionBits;
  index = std::clamp(i, 0, last);
  fraction = i < 0 ? 0 : i > last ? kFractionOne : n & (kFractionOne - 1);
}

// Fills the sampling positions of pixels [first, first + count) of a cell row. With `spill`, the SIMD
// paths may also write the positions of up to seven pixels past the end (whatever they come to), which
// saves a partial last step where the caller writes those pixels' own positions afterwards or never
// samples them.
void stepPlain(const RowQuadratic& r, int first, int count, const RasterPlane& source, int32_t* offset,
               uint16_t* fraction, bool /*spill*/) {
  // Locals, so that the stores below cannot be taken for writes to the plane's fields.
  const int lastX = source.width - 2, lastY = source.height - 2;
  const int64_t stride = static_cast<int64_t>(source.stride), channels = source.channels;
  const float u[3] = {r.a[0], r.b[0], r.c[0]}, v[3] = {r.a[1], r.b[1], r.c[1]};
  for (int k = 0; k < count; ++k) {
    const auto at = static_cast<float>(first + k);
    int ix, fx, iy, fy;
    axisPlain(u, at, lastX, ix, fx);
    axisPlain(v, at, lastY, iy, fy);
    offset[k] = static_cast<int32_t>(iy * stride + ix * channels);
    fraction[k] = static_cast<uint16_t>(fx | (fy << 8));
  }
}

inline int bilinear(int p00, int p01, int p10, int p11, int fraction) {
  const int fx = fraction & 0xFF, fy = fraction >> 8;
  const int top = p00 * (kFractionOne - fx) + p01 * fx;
  const int bottom = p10 * (kFractionOne - fx) + p11 * fx;
  return (top * (kFractionOne - fy) + bottom * fy + 2048) >> 12;
}

void samplePlain(const RasterPlane& source, const int32_t* offset, const uint16_t* fraction, int count,
                 uint8_t* out) {
  const uint8_t* s = source.data;
  const size_t stride = source.stride;
  const int ch = source.channels;
  for (int k = 0; k < count; ++k) {
    const uint8_t* t = s + offset[k];
    for (int c = 0; c < ch; ++c) {
      out[k * ch + c] = static_cast<uint8_t>(bilinear(t[c], t[ch + c], t[stride + c], t[stride + ch + c], fraction[k]));
    }
  }
}

inline uint32_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline int load32(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#ifdef MESH_RASTER_X86
// One coordinate of eight pixels at `k` (as the plain loop works it out, lane by lane).
__attribute__((target("avx2"))) inline void axisAvx2(const RowQuadratic& r, int axis, __m256 k, __m256i last,
                                                      __m256i& index, __m256i& fraction) {
  __m256 t = _mm256_mul_ps(_mm256_set1_ps(r.c[axis]), k);
  t = _mm256_add_ps(t, _mm256_set1_ps(r.b[axis]));
  t = _mm256_mul_ps(t, k);
  t = _mm256_add_ps(t, _mm256_set1_ps(r.a[axis]));
  t = _mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(-kPositionLimit)), _mm256_set1_ps(kPositionLimit));
  const __m256i n = _mm256_cvtps_epi32(t);
  const __m256i i = _mm256_srai_epi32(n, kFractionBits);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i below = _mm256_cmpgt_epi32(zero, i), above = _mm256_cmpgt_epi32(i, last);
  const __m256i f = _mm256_and_si256(n, _mm256_set1_epi32(kFractionOne - 1));
  index = _mm256_min_epi32(_mm256_max_epi32(i, zero), last);
  fraction = _mm256_blendv_epi8(_mm256_andnot_si256(below, f), _mm256_set1_epi32(kFractionOne), above);
}

// One coordinate of eight pixels at `k` in 64ths of a texel, unclamped (as axisAvx2 works it out).
__attribute__((target("avx2"))) inline __m256i positionAvx2(const RowQuadratic& r, int axis, __m256 k) {
  __m256 t = _mm256_mul_ps(_mm256_set1_ps(r.c[axis]), k);
  t = _mm256_add_ps(t, _mm256_set1_ps(r.b[axis]));
  t = _mm256_mul_ps(t, k);
  t = _mm256_add_ps(t, _mm256_set1_ps(r.a[axis]));
  return _mm256_cvtps_epi32(t);
}

// The source's constants for stepping positions eight at a time.
struct StepAvx2 {
  __m256i lastX, lastY, stride, pair, low;
  bool inside, pairs;
};

// Eight positions at k as offsets and fractions (the fractions packed to 16 bits in the low half); k
// moves on by eight.
__attribute__((target("avx2"))) inline void eightAvx2(const RowQuadratic& r, const StepAvx2& c, __m256& k,
                                                       __m256i& off, __m128i& f16) {
  __m256i f;
  if (c.inside) {
    const __m256i nx = positionAvx2(r, 0, k), ny = positionAvx2(r, 1, k);
    const __m256i xy = _mm256_or_si256(_mm256_srai_epi32(nx, kFractionBits),
                                       _mm256_slli_epi32(_mm256_srai_epi32(ny, kFractionBits), 16));
    off = _mm256_madd_epi16(xy, c.pair);
    f = _mm256_or_si256(_mm256_and_si256(nx, c.low), _mm256_slli_epi32(_mm256_and_si256(ny, c.low), 8));
  } else {
    __m256i ix, fx, iy, fy;
    axisAvx2(r, 0, k, c.lastX, ix, fx);
    axisAvx2(r, 1, k, c.lastY, iy, fy);
    off = _mm256_add_epi32(_mm256_mullo_epi32(iy, c.stride), c.pairs ? _mm256_slli_epi32(ix, 1) : ix);
    f = _mm256_or_si256(fx, _mm256_slli_epi32(fy, 8));
  }
  f16 = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(f, f), 0xD8));
  k = _mm256_add_ps(k, _mm256_set1_ps(8.0f));
}

__attribute__((target("avx2"))) void stepAvx2(const RowQuadratic& r, int first, int count, const RasterPlane& source,
                                               int32_t* offset, uint16_t* fraction, bool spill) {
  StepAvx2 c;
  c.lastX = _mm256_set1_epi32(source.width - 2);
  c.lastY = _mm256_set1_epi32(source.height - 2);
  c.stride = _mm256_set1_epi32(static_cast<int>(source.stride));
  c.pairs = source.channels == 2;
  // Most cell rows lie inside the source: without the clamps, and the offset as one multiply-add of
  // 16-bit pairs (x · channels + y · stride), the same positions for less work.
  c.inside = r.inside && source.stride <= 32767 && source.width <= 32767 && source.height <= 32767;
  c.pair = _mm256_set1_epi32(static_cast<int>(source.stride) << 16 | source.channels);
  c.low = _mm256_set1_epi32(kFractionOne - 1);
  __m256 k = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(first)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
  int j = 0;
  for (; j + 8 <= count || (spill && j < count); j += 8) {
    __m256i off;
    __m128i f16;
    eightAvx2(r, c, k, off, f16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offset + j), off);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fraction + j), f16);
  }
  if (j < count) {
    // The last pixels that do not fill eight: all eight worked out, the row's part kept.
    alignas(32) int32_t o[8];
    alignas(16) uint16_t f[8];
    __m256i off;
    __m128i f16;
    eightAvx2(r, c, k, off, f16);
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
    _mm_store_si128(reinterpret_cast<__m128i*>(f), f16);
    std::memcpy(offset + j, o, static_cast<size_t>(count - j) * sizeof o[0]);
    std::memcpy(fraction + j, f, static_cast<size_t>(count - j) * sizeof f[0]);
  }
}

// Horizontal weights as bytes (64 − fx, fx, 64 − fx, fx) and vertical ones as 16-bit (64 − fy, fy), from
// fractions zero-extended to 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i weightsX(__m256i f) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8,
                                          8, 8, 8, 12, 12, 12, 12);
  const __m256i t = _mm256_shuffle_epi8(f, spread);
  return _mm256_add_epi8(_mm256_xor_si256(t, _mm256_set1_epi32(0x00FF00FF)), _mm256_set1_epi32(0x00410041));
}

__attribute__((target("avx2"))) inline __m256i weightsY(__m256i f) {
  const __m256i spread = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1, 1, -1, 5, -1,
                                          5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
  const __m256i t = _mm256_shuffle_epi8(f, spread);
  return _mm256_add_epi16(_mm256_xor_si256(t, _mm256_set1_epi32(0x0000FFFF)), _mm256_set1_epi32(0x00000041));
}

// Eight luma samples: per pixel the two texels of each row read as one 16-bit load, the four bytes
// weighted by maddubs (horizontal) and madd (vertical).
__attribute__((target("avx2"))) inline __m256i luma8Avx2(const uint8_t* top, const uint8_t* bottom,
                                                          const int32_t* offset, const uint16_t* fraction) {
  uint64_t q[4];
  for (int k = 0; k < 4; ++k) {
    const uint32_t a = static_cast<uint32_t>(offset[2 * k]), b = static_cast<uint32_t>(offset[2 * k + 1]);
    q[k] = static_cast<uint64_t>(load16(top + a) | load16(bottom + a) << 16) |
           static_cast<uint64_t>(load16(top + b) | load16(bottom + b) << 16) << 32;
  }
  const __m128i lo = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(q[0])), static_cast<int64_t>(q[1]), 1);
  const __m128i hi = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(q[2])), static_cast<int64_t>(q[3]), 1);
  const __m256i texels = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  const __m256i f = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fraction)));
  const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(texels, weightsX(f)), weightsY(f));
  return _mm256_srli_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(2048)), 12);
}

// Eight Cb Cr samples, 16 bytes in pixel order: one 32-bit load per pixel and row holds both texels.
__attribute__((target("avx2"))) inline __m128i chroma8Avx2(const uint8_t* top, const uint8_t* bottom,
                                                            const int32_t* offset, const uint16_t* fraction) {
  alignas(32) int t[8], b[8];
  for (int k = 0; k < 8; ++k) {
    t[k] = load32(top + offset[k]);
    b[k] = load32(bottom + offset[k]);
  }
  // (Cb0 Cr0 Cb1 Cr1) → (Cb0 Cb1 Cr0 Cr1), so that one horizontal weight pair applies to each.
  const __m256i split = _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5, 7,
                                         8, 10, 9, 11, 12, 14, 13, 15);
  const __m256i f = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fraction)));
  const __m256i wx = weightsX(f), wy = weightsY(f);
  const __m256i h0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t)), split), wx);
  const __m256i h1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(b)), split), wx);
  const __m256i round = _mm256_set1_epi32(2048);
  const __m256i lo = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(h0, h1), _mm256_unpacklo_epi32(wy, wy)), round), 12);
  const __m256i hi = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(h0, h1), _mm256_unpackhi_epi32(wy, wy)), round), 12);
  const __m256i words = _mm256_packus_epi32(lo, hi);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8));
}

// The source cache lines of both rows, `kAhead` pixels on: where the source does not fit in the cache,
// the texel reads miss on most pixels, and without the hint each miss stalls the loop. Where it does,
// the hints cost more than they save. The hint goes out for every pixel, every fourth, or none
// (MeshRaster::Prefetch); which is fastest depends on the machine and the sizes, not the result.
constexpr int kAhead = 256;

template <int Channels, int PrefetchEvery>
__attribute__((target("avx2"))) void sampleAvx2(const RasterPlane& source, const int32_t* offset,
                                                 const uint16_t* fraction, int count, uint8_t* out) {
  const uint8_t* top = source.data;
  const uint8_t* bottom = source.data + source.stride;
  // Luma in blocks of 32 (four groups of eight between the prefetches), chroma in blocks of 16.
  constexpr int kBlock = Channels == 1 ? 32 : 16;
  int k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    if constexpr (PrefetchEvery > 0) {
      for (int j = 0; j < kBlock; j += PrefetchEvery) {
        const uint32_t ahead = static_cast<uint32_t>(offset[k + kAhead / Channels + j]);
        _mm_prefetch(reinterpret_cast<const char*>(top + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bottom + ahead), _MM_HINT_T0);
      }
    }
    if constexpr (Channels == 1) {
      const __m256i a = luma8Avx2(top, bottom, offset + k, fraction + k);
      const __m256i b = luma8Avx2(top, bottom, offset + k + 8, fraction + k + 8);
      const __m256i c = luma8Avx2(top, bottom, offset + k + 16, fraction + k + 16);
      const __m256i d = luma8Avx2(top, bottom, offset + k + 24, fraction + k + 24);
      // Words (a0-3 b0-3 a4-7 b4-7 | c… d…), bytes (a0-3 b0-3 c0-3 d0-3 a4-7 b4-7 c4-7 d4-7) per lane pair.
      const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                          _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), chroma8Avx2(top, bottom, offset + k, fraction + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16),
                       chroma8Avx2(top, bottom, offset + k + 8, fraction + k + 8));
    }
  }
  if (k < count) samplePlain(source, offset + k, fraction + k, count - k, out + k * Channels);
}

// SSE4.1: positions four at a time, worked out as on the AVX2 path.
__attribute__((target("sse4.1"))) inline void axisSse41(const RowQuadratic& r, int axis, __m128 k, __m128i last,
                                                         __m128i& index, __m128i& fraction) {
  __m128 t = _mm_mul_ps(_mm_set1_ps(r.c[axis]), k);
  t = _mm_add_ps(t, _mm_set1_ps(r.b[axis]));
  t = _mm_mul_ps(t, k);
  t = _mm_add_ps(t, _mm_set1_ps(r.a[axis]));
  t = _mm_min_ps(_mm_max_ps(t, _mm_set1_ps(-kPositionLimit)), _mm_set1_ps(kPositionLimit));
  const __m128i n = _mm_cvtps_epi32(t);
  const __m128i i = _mm_srai_epi32(n, kFractionBits);
  const __m128i zero = _mm_setzero_si128();
  const __m128i below = _mm_cmpgt_epi32(zero, i), above = _mm_cmpgt_epi32(i, last);
  const __m128i f = _mm_and_si128(n, _mm_set1_epi32(kFractionOne - 1));
  index = _mm_min_epi32(_mm_max_epi32(i, zero), last);
  fraction = _mm_blendv_epi8(_mm_andnot_si128(below, f), _mm_set1_epi32(kFractionOne), above);
}

// Four positions at k (as the AVX2 path works out eight); k moves on by four.
__attribute__((target("sse4.1"))) inline void fourSse41(const RowQuadratic& r, __m128i lastX, __m128i lastY,
                                                         __m128i stride, bool pairs, __m128& k, __m128i& off,
                                                         __m128i& f16) {
  __m128i ix, fx, iy, fy;
  axisSse41(r, 0, k, lastX, ix, fx);
  axisSse41(r, 1, k, lastY, iy, fy);
  off = _mm_add_epi32(_mm_mullo_epi32(iy, stride), pairs ? _mm_slli_epi32(ix, 1) : ix);
  const __m128i f = _mm_or_si128(fx, _mm_slli_epi32(fy, 8));
  f16 = _mm_packus_epi32(f, f);
  k = _mm_add_ps(k, _mm_set1_ps(4.0f));
}

__attribute__((target("sse4.1"))) void stepSse41(const RowQuadratic& r, int first, int count,
                                                 const RasterPlane& source, int32_t* offset, uint16_t* fraction,
                                                 bool spill) {
  const __m128i lastX = _mm_set1_epi32(source.width - 2), lastY = _mm_set1_epi32(source.height - 2);
  const __m128i stride = _mm_set1_epi32(static_cast<int>(source.stride));
  const bool pairs = source.channels == 2;
  __m128 k = _mm_add_ps(_mm_set1_ps(static_cast<float>(first)), _mm_setr_ps(0, 1, 2, 3));
  int j = 0;
  for (; j + 4 <= count || (spill && j < count); j += 4) {
    __m128i off, f16;
    fourSse41(r, lastX, lastY, stride, pairs, k, off, f16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offset + j), off);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(fraction + j), f16);
  }
  if (j < count) {
    alignas(16) int32_t o[4];
    alignas(16) uint16_t f[8];
    __m128i off, f16;
    fourSse41(r, lastX, lastY, stride, pairs, k, off, f16);
    _mm_store_si128(reinterpret_cast<__m128i*>(o), off);
    _mm_store_si128(reinterpret_cast<__m128i*>(f), f16);
    std::memcpy(offset + j, o, static_cast<size_t>(count - j) * sizeof o[0]);
    std::memcpy(fraction + j, f, static_cast<size_t>(count - j) * sizeof f[0]);
  }
}

__attribute__((target("sse4.1"))) inline void weightsSse41(__m128i f, __m128i& wx, __m128i& wy) {
  const __m128i t = _mm_shuffle_epi8(f, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
  wx = _mm_add_epi8(_mm_xor_si128(t, _mm_set1_epi32(0x00FF00FF)), _mm_set1_epi32(0x00410041));
  const __m128i u = _mm_shuffle_epi8(f, _mm_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1));
  wy = _mm_add_epi16(_mm_xor_si128(u, _mm_set1_epi32(0x0000FFFF)), _mm_set1_epi32(0x00000041));
}

template <int Channels, int PrefetchEvery>
__attribute__((target("sse4.1"))) void sampleSse41(const RasterPlane& source, const int32_t* offset,
                                                   const uint16_t* fraction, int count, uint8_t* out) {
  const uint8_t* top = source.data;
  const uint8_t* bottom = source.data + source.stride;
  const __m128i round = _mm_set1_epi32(2048);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    if constexpr (PrefetchEvery > 0) {
      for (int j = 0; j < 4; j += PrefetchEvery) {
        const uint32_t ahead = static_cast<uint32_t>(offset[k + kAhead / Channels + j]);
        _mm_prefetch(reinterpret_cast<const char*>(top + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bottom + ahead), _MM_HINT_T0);
      }
    }
    __m128i wx, wy;
    weightsSse41(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fraction + k))), wx, wy);
    const uint8_t* t0 = top + offset[k];
    const uint8_t* t1 = top + offset[k + 1];
    const uint8_t* t2 = top + offset[k + 2];
    const uint8_t* t3 = top + offset[k + 3];
    const size_t below = source.stride;
    if constexpr (Channels == 1) {
      const auto pair = [below](const uint8_t* t) { return static_cast<int>(load16(t) | load16(t + below) << 16); };
      const __m128i texels = _mm_setr_epi32(pair(t0), pair(t1), pair(t2), pair(t3));
      const __m128i r =
          _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(texels, wx), wy), round), 12);
      const __m128i words = _mm_packus_epi32(r, r);
      const int four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      std::memcpy(out + k, &four, sizeof four);
    } else {
      const __m128i split = _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
      const __m128i rowTop = _mm_setr_epi32(load32(t0), load32(t1), load32(t2), load32(t3));
      const __m128i rowBottom =
          _mm_setr_epi32(load32(t0 + below), load32(t1 + below), load32(t2 + below), load32(t3 + below));
      const __m128i h0 = _mm_maddubs_epi16(_mm_shuffle_epi8(rowTop, split), wx);
      const __m128i h1 = _mm_maddubs_epi16(_mm_shuffle_epi8(rowBottom, split), wx);
      const __m128i lo =
          _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(h0, h1), _mm_unpacklo_epi32(wy, wy)), round), 12);
      const __m128i hi =
          _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(h0, h1), _mm_unpackhi_epi32(wy, wy)), round), 12);
      const __m128i words = _mm_packus_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k), _mm_packus_epi16(words, words));
    }
  }
  if (k < count) samplePlain(source, offset + k, fraction + k, count - k, out + k * Channels);
}
#endif

// Whether this processor runs `path` (the plain one everywhere).
bool supports(MeshRaster::Path path) {
#ifdef MESH_RASTER_X86
  switch (path) {
    case MeshRaster::Path::Avx2: return __builtin_cpu_supports("avx2");
    case MeshRaster::Path::Sse41: return __builtin_cpu_supports("sse4.1");
    case MeshRaster::Path::Plain: return true;
  }
  return false;
#else
  return path == MeshRaster::Path::Plain;
#endif
}

// The ways a FastestChoice of three takes turns at, in its order.
MeshRaster::Prefetch prefetchOf(int way) {
  constexpr MeshRaster::Prefetch kWays[3] = {MeshRaster::Prefetch::EveryPixel, MeshRaster::Prefetch::EveryFourthPixel,
                                             MeshRaster::Prefetch::None};
  return kWays[std::clamp(way, 0, 2)];
}

// Lens B's weight along one cell row: the seam value interpolated as over the cell's two triangles
// (0,0)-(1,0)-(1,1) and (0,0)-(1,1)-(0,1), mapped to 0 … 255. Linear in the pixel on either side of the
// diagonal, so each side is a start and a slope (see blend_runs.h).
BlendRow blendRow(const Cell& cell, int left, int count, double eta) {
  const double* s = cell.seam;
  const double d = cell.invWidth;
  const double xi0 = (left + 0.5 - cell.x0) * d;
  const double scale = 1.0 / (2.0 * kSeamBandHalfWidth);
  BlendRow row;
  // Left of the diagonal (ξ < η), then right of it.
  row.start[0] = 0.5 + (s[0] + eta * (s[2] - s[0]) + xi0 * (s[3] - s[2])) * scale;
  row.slope[0] = d * (s[3] - s[2]) * scale;
  row.start[1] = 0.5 + (s[0] + xi0 * (s[1] - s[0]) + eta * (s[3] - s[1])) * scale;
  row.slope[1] = d * (s[1] - s[0]) * scale;
  // The first pixel at or right of the diagonal (ξ0 + k·d ≥ η).
  const double split = d > 0 ? std::ceil((eta - xi0) / d) : 0.0;
  row.split = static_cast<int>(std::clamp(split, 0.0, static_cast<double>(count)));
  return row;
}

}  // namespace

struct MeshRaster::Placed {
  Cell cell;
};

MeshRaster::MeshRaster(int threads)
    : pool_(threads), scratch_(static_cast<size_t>(std::max(1, threads))), path_(bestPath()) {}

MeshRaster::~MeshRaster() = default;

MeshRaster::Path MeshRaster::bestPath() {
  return supports(Path::Avx2) ? Path::Avx2 : supports(Path::Sse41) ? Path::Sse41 : Path::Plain;
}

void MeshRaster::setPath(Path path) { path_ = supports(path) ? path : Path::Plain; }

MeshRaster::Prefetch MeshRaster::prefetchFor(int channels) const {
  if (prefetch_ != Prefetch::Fastest) return prefetch_;
  const FastestChoice& choice = prefetchChoice_[channels == 1 ? 0 : 1];
  return choice.settled() ? prefetchOf(choice.next()) : Prefetch::Fastest;
}

void MeshRaster::place(const SphereMeshes& meshes, int width, int height, int sourceWidth, int sourceHeight) {
  cells_.clear();
  const auto add = [&](const SphereMesh& mesh, const std::vector<uint32_t>& list, bool blended) {
    const size_t count = list.size() / 6;
    for (size_t n = 0; n < count; ++n) {
      const uint32_t first = list[n * 6];
      if (static_cast<size_t>(first) + 4 > mesh.vertices.size()) continue;
      Cell cell = cellOf(&mesh.vertices[first], width, height, blended);
      if (cell.top >= cell.bottom || cell.left >= cell.right || !(cell.x1 > cell.x0) || !(cell.y1 > cell.y0)) continue;
      prepareRows(cell, sourceWidth, sourceHeight);
      cells_.push_back({cell});
    }
  };
  // The order of drawing: lens A, lens B's own cells, then lens B blended over A in the band.
  add(meshes.lensA, meshes.lensA.opaque, false);
  add(meshes.lensB, meshes.lensB.opaque, false);
  add(meshes.lensB, meshes.lensB.blended, true);

  // Each band of rows lists the cells that reach into it, in the order of drawing (a counting sort).
  const int bands = (height + kBandRows - 1) / kBandRows;
  bandStart_.assign(static_cast<size_t>(bands) + 1, 0);
  for (const Placed& p : cells_) {
    for (int b = p.cell.top / kBandRows; b <= (p.cell.bottom - 1) / kBandRows; ++b) ++bandStart_[static_cast<size_t>(b) + 1];
  }
  for (size_t b = 1; b < bandStart_.size(); ++b) bandStart_[b] += bandStart_[b - 1];
  bandCells_.resize(bandStart_.back());
  std::vector<uint32_t>& next = bandFill_;
  next.assign(bandStart_.begin(), bandStart_.end() - 1);
  for (size_t i = 0; i < cells_.size(); ++i) {
    const Cell& c = cells_[i].cell;
    for (int b = c.top / kBandRows; b <= (c.bottom - 1) / kBandRows; ++b) {
      bandCells_[next[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
    }
  }
  // Within a band the opaque cells left to right (in the order of drawing where they start alike), so
  // that a row's spans come out in order; the blended ones stay last.
  for (int b = 0; b < bands; ++b) {
    const auto begin = bandCells_.begin() + bandStart_[static_cast<size_t>(b)];
    const auto end = bandCells_.begin() + bandStart_[static_cast<size_t>(b) + 1];
    const auto blended = std::find_if(begin, end, [&](uint32_t i) { return cells_[i].cell.blended; });
    std::sort(begin, blended, [&](uint32_t i, uint32_t j) {
      const int li = cells_[i].cell.left, lj = cells_[j].cell.left;
      return li != lj ? li < lj : i < j;
    });
  }
}

bool MeshRaster::draw(const SphereMeshes& meshes, const RasterPlane& source, const RasterPlane& target) {
  if (!source.isValid() || !target.isValid() || source.channels != target.channels || source.width < 2 ||
      source.height < 2) {
    return false;
  }
  // Offsets are 32-bit (what the SIMD lanes hold).
  if (static_cast<double>(source.stride) * source.height > 2.0e9) return false;
  const size_t width = static_cast<size_t>(target.width);
  // The sampling loops look up positions up to kAhead pixels past the end of what they sample.
  // A band's rows of positions lie one after the other, so that the look-ahead of one row's end
  // reaches into the next row's start.
  const size_t positions = width * kBandRows + kPositionSlack;
  for (auto& s : scratch_) {
    if (s.offset.size() < positions) {
      s.offset.assign(positions, 0);
      s.fraction.assign(positions, 0);
      s.mixAt.assign(positions, nullptr);
      s.mixOffset.assign(positions, 0);
      s.mixFraction.assign(positions, 0);
      s.mixAlpha.assign(positions, 0);
    }
    if (s.mixed.size() < positions * static_cast<size_t>(target.channels)) {
      s.mixed.assign(positions * static_cast<size_t>(target.channels), 0);
    }
  }
  place(meshes, target.width, target.height, source.width, source.height);
  const int ch = target.channels;
  using StepFn = void (*)(const RowQuadratic&, int, int, const RasterPlane&, int32_t*, uint16_t*, bool);
  using SampleFn = void (*)(const RasterPlane&, const int32_t*, const uint16_t*, int, uint8_t*);
  StepFn step = stepPlain;
  SampleFn sample = samplePlain;
  FastestChoice& choice = prefetchChoice_[ch == 1 ? 0 : 1];
  // Each way of fetching ahead is timed until the choice settles (a forced one, or the plain path that
  // fetches nothing ahead, is not).
  const bool choosing = prefetch_ == Prefetch::Fastest && path_ != Path::Plain && !choice.settled();
#ifdef MESH_RASTER_X86
  // Per path: luma and Cb Cr, each with the hint for every pixel, every fourth, none (the ways in
  // FastestChoice's order and Prefetch's after Fastest).
  static constexpr SampleFn kAvx2[2][3] = {{sampleAvx2<1, 1>, sampleAvx2<1, 4>, sampleAvx2<1, 0>},
                                           {sampleAvx2<2, 1>, sampleAvx2<2, 4>, sampleAvx2<2, 0>}};
  static constexpr SampleFn kSse41[2][3] = {{sampleSse41<1, 1>, sampleSse41<1, 4>, sampleSse41<1, 0>},
                                            {sampleSse41<2, 1>, sampleSse41<2, 4>, sampleSse41<2, 0>}};
  const int way = prefetch_ != Prefetch::Fastest ? static_cast<int>(prefetch_) - 1 : choice.next();
  if (path_ == Path::Avx2) {
    step = stepAvx2;
    sample = kAvx2[ch - 1][way];
  } else if (path_ == Path::Sse41) {
    step = stepSse41;
    sample = kSse41[ch - 1][way];
  }
#endif

  // Per row: the positions of every cell that covers it are stepped into one row of positions (lens B's
  // blended cells only where lens A shows through; where lens B's weight is whole it takes the pixel
  // alone, where it is nothing it adds nothing), then the covered spans of the row are sampled in one
  // pass each, and the pixels of both lenses blended.
  auto band = [&](int index, int worker) {
    const int rowBegin = index * kBandRows, rowEnd = std::min(target.height, rowBegin + kBandRows);
    Scratch& s = scratch_[static_cast<size_t>(worker)];
    const uint32_t first = bandStart_[static_cast<size_t>(index)], last = bandStart_[static_cast<size_t>(index) + 1];
    s.spans.clear();
    int mixes = 0;
    for (int y = rowBegin; y < rowEnd; ++y) {
      const int base = (y - rowBegin) * target.width;
      int32_t* offset = s.offset.data() + base;
      uint16_t* fraction = s.fraction.data() + base;
      // The covered pixels of the row as runs in order, joined where they touch (the usual case: cells
      // left to right, one run); anything else sorted out below.
      const size_t rowSpans = s.spans.size();
      bool ordered = true;
      int reachedRight = 0;  // the right end of the cells stepped so far on this row
      const auto cover = [&](int begin, int end) {
        for (size_t j = rowSpans; j < s.spans.size(); ++j) {
          if (s.spans[j].begin <= begin && end <= s.spans[j].end) return;
        }
        if (s.spans.size() > rowSpans) {
          Span& back = s.spans.back();
          if (begin >= back.begin && begin <= back.end) {
            back.end = std::max(back.end, end);
            return;
          }
          if (begin < back.end) ordered = false;
        }
        s.spans.push_back({base, begin, end});
      };
      for (uint32_t i = first; i < last; ++i) {
        const Cell& cell = cells_[bandCells_[i]].cell;
        if (y < cell.top || y >= cell.bottom) continue;
        const double eta = (y + 0.5 - cell.y0) * cell.invHeight;
        const int left = cell.left, count = cell.right - cell.left;
        const RowQuadratic st = rowQuadratic(cell, eta);
        if (!cell.blended) {
          // The positions may run on past the cell when no cell stepped before reaches there: the
          // cells that do (to the right, in order) write theirs afterwards.
          step(st, 0, count, source, offset + left, fraction + left, reachedRight <= cell.right);
          reachedRight = std::max(reachedRight, cell.right);
          cover(left, cell.right);
          continue;
        }
        // Lens B's blended cells: where it shows alone its positions replace lens A's, where both
        // show it is sampled apart and blended in, and where lens A shows alone it adds nothing.
        const BlendRow weights = blendRow(cell, left, count, eta);
        const auto alone = [&](int begin, int end) {
          if (begin >= end) return;
          step(st, begin, end - begin, source, offset + left + begin, fraction + left + begin, false);
          cover(left + begin, left + end);
        };
        for (int side = 0; side < 2; ++side) {
          const int begin = side == 0 ? 0 : weights.split, end = side == 0 ? weights.split : count;
          if (begin >= end) continue;
          const BlendRuns runs = blendRuns(weights, side, begin, end);
          if (!runs.rising) alone(runs.begin, runs.mixFrom);
          if (runs.mixFrom < runs.mixTo) {
            const int n = runs.mixTo - runs.mixFrom;
            step(st, runs.mixFrom, n, source, s.mixOffset.data() + mixes, s.mixFraction.data() + mixes, false);
            uint8_t* row = target.data + static_cast<size_t>(y) * target.stride;
            for (int j = 0; j < n; ++j) {
              const auto m = static_cast<size_t>(mixes++);
              s.mixAt[m] = row + static_cast<size_t>(left + runs.mixFrom + j) * static_cast<size_t>(ch);
              s.mixAlpha[m] = static_cast<uint8_t>(blendWeight(weights, side, runs.mixFrom + j));
            }
          }
          if (runs.rising) alone(runs.mixTo, runs.end);
        }
      }
      if (!ordered) {
        std::sort(s.spans.begin() + static_cast<std::ptrdiff_t>(rowSpans), s.spans.end(),
                  [](const Span& p, const Span& q) { return p.begin < q.begin; });
      }
    }
    // One sampling pass over each covered run, rows in order.
    for (size_t j = 0; j < s.spans.size();) {
      const int base = s.spans[j].base;
      int begin = s.spans[j].begin, end = s.spans[j].end;
      for (++j; j < s.spans.size() && s.spans[j].base == base && s.spans[j].begin <= end; ++j) {
        end = std::max(end, s.spans[j].end);
      }
      uint8_t* out = target.data + static_cast<size_t>(rowBegin + base / target.width) * target.stride;
      sample(source, s.offset.data() + base + begin, s.fraction.data() + base + begin, end - begin,
             out + static_cast<size_t>(begin) * static_cast<size_t>(ch));
    }
    if (mixes == 0) return;
    sample(source, s.mixOffset.data(), s.mixFraction.data(), mixes, s.mixed.data());
    for (int m = 0; m < mixes; ++m) {
      const int a = s.mixAlpha[static_cast<size_t>(m)];
      uint8_t* o = s.mixAt[static_cast<size_t>(m)];
      for (int c = 0; c < ch; ++c) {
        const int b = s.mixed[static_cast<size_t>(m * ch + c)];
        o[c] = static_cast<uint8_t>((b * a + o[c] * (255 - a) + 127) / 255);
      }
    }
  };
  const auto start = choosing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  pool_.run(static_cast<int>(bandStart_.size()) - 1, band);
  if (choosing) choice.record(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return true;
}
