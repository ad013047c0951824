#include "stitcher/engine/mesh_raster.h"

#include <algorithm>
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
constexpr double kFixedOne = 4294967296.0;  // 32.32 fixed point

// The first pixel whose centre lies at or right of `edge` (the rasteriser's top-left rule).
int firstCentreFrom(double edge) { return static_cast<int>(std::ceil(edge - 0.5)); }

struct Cell {
  double x0, x1, y0, y1;  // window coordinates of the edges
  int top, bottom, left, right;  // the pixels whose centres it covers: rows [top, bottom), columns [left, right)
  bool blended;
  // The quadratic per coordinate (u, v): c00 + ξ·alongX + η·alongY + ξη·twist − ξ²·bulgeX − η²·bulgeY.
  double c00[2], alongX[2], alongY[2], twist[2], bulgeX[2], bulgeY[2];
  double seam[4];  // at the corners (0,0), (1,0), (0,1), (1,1)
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


// Rounds half away from zero, as std::llround does, without a library call per cell row (the values
// are below 2^52, where adding one half is exact).
inline int64_t roundToInt64(double x) {
  return x >= 0 ? static_cast<int64_t>(x + 0.5) : -static_cast<int64_t>(0.5 - x);
}

// The stepping of one row: position, first and second difference of each coordinate (u, v) in 32.32
// fixed point, texel units. The limits (a start within 10^5 texels, a step within 10^3, a bend that adds
// at most 10^7 over the row) keep every position of a row of up to 65536 pixels below 2^27 texels, so
// the texel index fits 32 bits and nothing overflows, whatever the mapping says.
struct Steps {
  int64_t p[2], dp[2], ddp[2];
};

// The stepping of pixels [begin, end) of one cell row at η.
Steps rowSteps(const Cell& cell, int begin, int end, double eta, const RasterPlane& source) {
  const double d = 1.0 / (cell.x1 - cell.x0);
  const double xi0 = (begin + 0.5 - cell.x0) * d;
  const int size[2] = {source.width, source.height};
  const double n = std::max(1, end - begin);
  const double bend = std::min(1.0, 2.0e7 / (n * n));
  Steps st;
  for (int c = 0; c < 2; ++c) {
    const double a = cell.c00[c] + eta * cell.alongY[c] - eta * eta * cell.bulgeY[c];
    const double b = cell.alongX[c] + eta * cell.twist[c];
    const double q = -cell.bulgeX[c];
    const double s = size[c];
    // Texel units, centres at k + 0.5 (the sample between texels k and k + 1 at k + weight).
    const double start = std::clamp((a + b * xi0 + q * xi0 * xi0) * s - 0.5, -1.0e5, 1.0e5);
    const double step = std::clamp((b * d + q * d * (2.0 * xi0 + d)) * s, -1.0e3, 1.0e3);
    const double second = std::clamp(2.0 * q * d * d * s, -bend, bend);
    st.p[c] = roundToInt64(start * kFixedOne);
    st.dp[c] = roundToInt64(step * kFixedOne);
    st.ddp[c] = roundToInt64(second * kFixedOne);
  }
  return st;
}

// Fills the sampling positions of `count` pixels: top-left texel's byte offset and the weights.
void stepPlain(Steps st, int count, const RasterPlane& source, int32_t* offset, int32_t* weight) {
  // Locals, so that the stores below cannot be taken for writes to the plane's fields. Clamping to
  // the edge puts both taps on the first or last texel, as one pair with weight 0 or 256.
  const int64_t lastX = source.width - 2, lastY = source.height - 2;
  const int64_t stride = static_cast<int64_t>(source.stride), channels = source.channels;
  int64_t pu = st.p[0], pv = st.p[1], du = st.dp[0], dv = st.dp[1];
  const int64_t ddu = st.ddp[0], ddv = st.ddp[1];
  for (int k = 0; k < count; ++k) {
    const int64_t ix = pu >> 32, iy = pv >> 32;
    const int64_t wx = (pu >> 24) & 0xFF, wy = (pv >> 24) & 0xFF;
    const int64_t cx = std::clamp<int64_t>(ix, 0, lastX), cy = std::clamp<int64_t>(iy, 0, lastY);
    const int64_t fx = ix < 0 ? 0 : ix > lastX ? 256 : wx;
    const int64_t fy = iy < 0 ? 0 : iy > lastY ? 256 : wy;
    offset[k] = static_cast<int32_t>(cy * stride + cx * channels);
    weight[k] = static_cast<int32_t>(fx | (fy << 16));
    pu += du;
    du += ddu;
    pv += dv;
    dv += ddv;
  }
}

#ifdef MESH_RASTER_X86
// One coordinate of eight 64-bit positions (pixels 0-3 in `p0`, 4-7 in `p1`): the texel index (the upper
// halves) clamped to the edge pair, and the weight (the top byte of the lower halves) made 0 or 256
// there.
__attribute__((target("avx2"))) inline void axisAvx2(__m256i p0, __m256i p1, __m256i last, __m256i odd, __m256i even,
                                                      __m256i& index, __m256i& weight) {
  const __m256i upper = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(p0, odd),
                                                  _mm256_permutevar8x32_epi32(p1, odd), 0x20);
  const __m256i lower = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(p0, even),
                                                  _mm256_permutevar8x32_epi32(p1, even), 0x20);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fraction = _mm256_and_si256(_mm256_srli_epi32(lower, 24), _mm256_set1_epi32(0xFF));
  const __m256i below = _mm256_cmpgt_epi32(zero, upper), above = _mm256_cmpgt_epi32(upper, last);
  index = _mm256_min_epi32(_mm256_max_epi32(upper, zero), last);
  weight = _mm256_blendv_epi8(_mm256_andnot_si256(below, fraction), _mm256_set1_epi32(256), above);
}
#endif

inline int bilinear(int p00, int p01, int p10, int p11, int wx, int wy) {
  const int top = p00 * 256 + (p01 - p00) * wx;
  const int bottom = p10 * 256 + (p11 - p10) * wx;
  return (top * 256 + (bottom - top) * wy + 32768) >> 16;
}

void samplePlain(const RasterPlane& source, const int32_t* offset, const int32_t* weight, int count, uint8_t* out) {
  const uint8_t* s = source.data;
  const size_t stride = source.stride;
  const int ch = source.channels;
  for (int k = 0; k < count; ++k) {
    const uint8_t* t = s + offset[k];
    const int wx = weight[k] & 0xFFFF, wy = weight[k] >> 16;
    for (int c = 0; c < ch; ++c) {
      out[k * ch + c] =
          static_cast<uint8_t>(bilinear(t[c], t[ch + c], t[stride + c], t[stride + ch + c], wx, wy));
    }
  }
}

#ifdef MESH_RASTER_X86
// The first `Lanes` positions and differences of each coordinate, stepped as the plain loop steps them.
template <int Lanes>
inline void laneStarts(const Steps& st, int64_t (&p)[2][Lanes], int64_t (&d)[2][Lanes]) {
  for (int c = 0; c < 2; ++c) {
    int64_t pc = st.p[c], dc = st.dp[c];
    for (int j = 0; j < Lanes; ++j) {
      p[c][j] = pc;
      d[c][j] = dc;
      pc += dc;
      dc += st.ddp[c];
    }
  }
}

// Pixels [k, count) of a SIMD row that do not fill a block, on the plain path from `st` (pixel k's).
template <int Channels>
inline void tailPlain(const Steps& st, int k, int count, const RasterPlane& source, uint8_t* out, int32_t* offsetTail,
                      int32_t* weightTail) {
  if (k == count) return;
  stepPlain(st, count - k, source, offsetTail, weightTail);
  samplePlain(source, offsetTail, weightTail, count - k, out + k * Channels);
}

__attribute__((target("avx2"))) inline __m256i lerp2(__m256i p00, __m256i p01, __m256i p10, __m256i p11, __m256i wx,
                                                      __m256i wy) {
  const __m256i top = _mm256_add_epi32(_mm256_slli_epi32(p00, 8), _mm256_mullo_epi32(_mm256_sub_epi32(p01, p00), wx));
  const __m256i bottom =
      _mm256_add_epi32(_mm256_slli_epi32(p10, 8), _mm256_mullo_epi32(_mm256_sub_epi32(p11, p10), wx));
  const __m256i mixed = _mm256_add_epi32(_mm256_slli_epi32(top, 8), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), wy));
  return _mm256_srli_epi32(_mm256_add_epi32(mixed, _mm256_set1_epi32(32768)), 16);
}

// Eight pixels at a time: positions stepped in registers, then a bilinear sample through gathers of
// four bytes. Each 64-bit lane steps four pixels at once with the same integers as the plain loop
// (p + 4·d + 6·dd, d + 4·dd), so the results are the same bytes; the texel index is the upper half of the
// position and the weight the top byte of the lower half. Luma: the top pair is read from the texel on,
// the bottom pair from two bytes before it, so that no read passes the last byte of the last row (the
// top row is never the last one). Cb Cr: one read holds both texels of a row. The last pixels of a row
// that do not fill eight take the plain path, from the position the lanes reached.
template <int Channels>
__attribute__((target("avx2"))) void rowAvx2(Steps st, int count, const RasterPlane& source, uint8_t* out,
                                              int32_t* offsetTail, int32_t* weightTail) {
  int k = 0;
  if (count >= 8) {
    // Lanes 0-3 and 4-7 of each coordinate: the first eight positions and differences.
    alignas(32) int64_t p[2][8], d[2][8];
    laneStarts(st, p, d);
    __m256i pu0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&p[0][0]));
    __m256i pu1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&p[0][4]));
    __m256i pv0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&p[1][0]));
    __m256i pv1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&p[1][4]));
    __m256i du0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&d[0][0]));
    __m256i du1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&d[0][4]));
    __m256i dv0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&d[1][0]));
    __m256i dv1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&d[1][4]));
    // Eight pixels on: p + 8·d + 28·dd, d + 8·dd.
    const __m256i ddu8 = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[0]) * 8u));
    const __m256i ddv8 = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[1]) * 8u));
    const __m256i ddu28 = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[0]) * 28u));
    const __m256i ddv28 = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[1]) * 28u));
    const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 0, 0, 0, 0);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    const __m256i lastX = _mm256_set1_epi32(source.width - 2), lastY = _mm256_set1_epi32(source.height - 2);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(source.stride));
    const auto* base = reinterpret_cast<const int*>(source.data);
    const auto* below = reinterpret_cast<const int*>(source.data + source.stride - (Channels == 1 ? 2 : 0));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    for (; k + 8 <= count; k += 8) {
      __m256i ix, wx, iy, wy;
      axisAvx2(pu0, pu1, lastX, odd, even, ix, wx);
      axisAvx2(pv0, pv1, lastY, odd, even, iy, wy);
      const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(iy, stride),
                                           Channels == 1 ? ix : _mm256_slli_epi32(ix, 1));
      const __m256i top = _mm256_i32gather_epi32(base, off, 1);
      const __m256i bottom = _mm256_i32gather_epi32(below, off, 1);
      if constexpr (Channels == 1) {
        const __m256i r = lerp2(_mm256_and_si256(top, byte), _mm256_and_si256(_mm256_srli_epi32(top, 8), byte),
                                _mm256_and_si256(_mm256_srli_epi32(bottom, 16), byte), _mm256_srli_epi32(bottom, 24),
                                wx, wy);
        __m256i packed = _mm256_packus_epi32(r, r);
        packed = _mm256_packus_epi16(packed, packed);
        const __m128i joined =
            _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), joined);
      } else {
        const __m256i cb = lerp2(_mm256_and_si256(top, byte), _mm256_and_si256(_mm256_srli_epi32(top, 16), byte),
                                 _mm256_and_si256(bottom, byte), _mm256_and_si256(_mm256_srli_epi32(bottom, 16), byte),
                                 wx, wy);
        const __m256i cr = lerp2(_mm256_and_si256(_mm256_srli_epi32(top, 8), byte), _mm256_srli_epi32(top, 24),
                                 _mm256_and_si256(_mm256_srli_epi32(bottom, 8), byte), _mm256_srli_epi32(bottom, 24),
                                 wx, wy);
        const __m256i pair = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 8));
        const __m256i packed = _mm256_packus_epi32(pair, pair);
        const __m128i joined =
            _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), joined);
      }
      pu0 = _mm256_add_epi64(pu0, _mm256_add_epi64(_mm256_slli_epi64(du0, 3), ddu28));
      pu1 = _mm256_add_epi64(pu1, _mm256_add_epi64(_mm256_slli_epi64(du1, 3), ddu28));
      pv0 = _mm256_add_epi64(pv0, _mm256_add_epi64(_mm256_slli_epi64(dv0, 3), ddv28));
      pv1 = _mm256_add_epi64(pv1, _mm256_add_epi64(_mm256_slli_epi64(dv1, 3), ddv28));
      du0 = _mm256_add_epi64(du0, ddu8);
      du1 = _mm256_add_epi64(du1, ddu8);
      dv0 = _mm256_add_epi64(dv0, ddv8);
      dv1 = _mm256_add_epi64(dv1, ddv8);
    }
    // The rest from lane 0's position and difference.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.p[0]), _mm256_castsi256_si128(pu0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.p[1]), _mm256_castsi256_si128(pv0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.dp[0]), _mm256_castsi256_si128(du0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.dp[1]), _mm256_castsi256_si128(dv0));
  }
  tailPlain<Channels>(st, k, count, source, out, offsetTail, weightTail);
}

// SSE4.1 has no gathers: four pixels at a time, positions stepped and texel indices, offsets and weights
// worked out in registers as on the AVX2 path, the texels read with scalar loads into the same layout as
// the AVX2 gathers' (luma: the top pair in the low half of a lane, the bottom pair in the high half;
// Cb Cr: both texels of a row in one lane), then the same bilinear arithmetic. The scalar loads read
// only the texels themselves, so nothing passes the plane's last byte.
__attribute__((target("sse4.1"))) inline void axisSse41(__m128i p0, __m128i p1, __m128i last, __m128i& index,
                                                         __m128i& weight) {
  const __m128 a = _mm_castsi128_ps(p0), b = _mm_castsi128_ps(p1);
  const __m128i upper = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i fraction = _mm_srli_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 24);
  const __m128i zero = _mm_setzero_si128();
  const __m128i below = _mm_cmpgt_epi32(zero, upper), above = _mm_cmpgt_epi32(upper, last);
  index = _mm_min_epi32(_mm_max_epi32(upper, zero), last);
  weight = _mm_blendv_epi8(_mm_andnot_si128(below, fraction), _mm_set1_epi32(256), above);
}

__attribute__((target("sse4.1"))) inline __m128i lerp4(__m128i p00, __m128i p01, __m128i p10, __m128i p11, __m128i wx,
                                                        __m128i wy) {
  const __m128i top = _mm_add_epi32(_mm_slli_epi32(p00, 8), _mm_mullo_epi32(_mm_sub_epi32(p01, p00), wx));
  const __m128i bottom = _mm_add_epi32(_mm_slli_epi32(p10, 8), _mm_mullo_epi32(_mm_sub_epi32(p11, p10), wx));
  const __m128i mixed = _mm_add_epi32(_mm_slli_epi32(top, 8), _mm_mullo_epi32(_mm_sub_epi32(bottom, top), wy));
  return _mm_srli_epi32(_mm_add_epi32(mixed, _mm_set1_epi32(32768)), 16);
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

template <int Channels>
__attribute__((target("sse4.1"))) void rowSse41(Steps st, int count, const RasterPlane& source, uint8_t* out,
                                                 int32_t* offsetTail, int32_t* weightTail) {
  int k = 0;
  if (count >= 4) {
    // Pixels 0-1 and 2-3 of each coordinate.
    alignas(16) int64_t p[2][4], d[2][4];
    laneStarts(st, p, d);
    __m128i pu0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p[0][0]));
    __m128i pu1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p[0][2]));
    __m128i pv0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p[1][0]));
    __m128i pv1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p[1][2]));
    __m128i du0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&d[0][0]));
    __m128i du1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&d[0][2]));
    __m128i dv0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&d[1][0]));
    __m128i dv1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&d[1][2]));
    // Four pixels on: p + 4·d + 6·dd, d + 4·dd.
    const __m128i ddu4 = _mm_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[0]) * 4u));
    const __m128i ddv4 = _mm_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[1]) * 4u));
    const __m128i ddu6 = _mm_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[0]) * 6u));
    const __m128i ddv6 = _mm_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(st.ddp[1]) * 6u));
    const __m128i lastX = _mm_set1_epi32(source.width - 2), lastY = _mm_set1_epi32(source.height - 2);
    const size_t rowBytes = source.stride;
    const __m128i stride = _mm_set1_epi32(static_cast<int>(rowBytes));
    const uint8_t* base = source.data;
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (; k + 4 <= count; k += 4) {
      __m128i ix, wx, iy, wy;
      axisSse41(pu0, pu1, lastX, ix, wx);
      axisSse41(pv0, pv1, lastY, iy, wy);
      const __m128i off = _mm_add_epi32(_mm_mullo_epi32(iy, stride), Channels == 1 ? ix : _mm_slli_epi32(ix, 1));
      const uint8_t* t0 = base + _mm_cvtsi128_si32(off);
      const uint8_t* t1 = base + _mm_extract_epi32(off, 1);
      const uint8_t* t2 = base + _mm_extract_epi32(off, 2);
      const uint8_t* t3 = base + _mm_extract_epi32(off, 3);
      if constexpr (Channels == 1) {
        const auto pairs = [rowBytes](const uint8_t* t) {
          return static_cast<int>(load16(t) | load16(t + rowBytes) << 16);
        };
        const __m128i texels = _mm_setr_epi32(pairs(t0), pairs(t1), pairs(t2), pairs(t3));
        const __m128i r = lerp4(_mm_and_si128(texels, byte), _mm_and_si128(_mm_srli_epi32(texels, 8), byte),
                                _mm_and_si128(_mm_srli_epi32(texels, 16), byte), _mm_srli_epi32(texels, 24), wx, wy);
        const __m128i packed = _mm_packus_epi32(r, r);
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
        std::memcpy(out + k, &four, sizeof four);
      } else {
        const __m128i top = _mm_setr_epi32(load32(t0), load32(t1), load32(t2), load32(t3));
        const __m128i bottom =
            _mm_setr_epi32(load32(t0 + rowBytes), load32(t1 + rowBytes), load32(t2 + rowBytes), load32(t3 + rowBytes));
        const __m128i cb = lerp4(_mm_and_si128(top, byte), _mm_and_si128(_mm_srli_epi32(top, 16), byte),
                                 _mm_and_si128(bottom, byte), _mm_and_si128(_mm_srli_epi32(bottom, 16), byte), wx, wy);
        const __m128i cr = lerp4(_mm_and_si128(_mm_srli_epi32(top, 8), byte), _mm_srli_epi32(top, 24),
                                 _mm_and_si128(_mm_srli_epi32(bottom, 8), byte), _mm_srli_epi32(bottom, 24), wx, wy);
        const __m128i pair = _mm_or_si128(cb, _mm_slli_epi32(cr, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k), _mm_packus_epi32(pair, pair));
      }
      pu0 = _mm_add_epi64(pu0, _mm_add_epi64(_mm_slli_epi64(du0, 2), ddu6));
      pu1 = _mm_add_epi64(pu1, _mm_add_epi64(_mm_slli_epi64(du1, 2), ddu6));
      pv0 = _mm_add_epi64(pv0, _mm_add_epi64(_mm_slli_epi64(dv0, 2), ddv6));
      pv1 = _mm_add_epi64(pv1, _mm_add_epi64(_mm_slli_epi64(dv1, 2), ddv6));
      du0 = _mm_add_epi64(du0, ddu4);
      du1 = _mm_add_epi64(du1, ddu4);
      dv0 = _mm_add_epi64(dv0, ddv4);
      dv1 = _mm_add_epi64(dv1, ddv4);
    }
    // The rest from the first lane's position and difference.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.p[0]), pu0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.p[1]), pv0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.dp[0]), du0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&st.dp[1]), dv0);
  }
  tailPlain<Channels>(st, k, count, source, out, offsetTail, weightTail);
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

// Lens B's weight along one cell row: the seam value interpolated as over the cell's two triangles
// (0,0)-(1,0)-(1,1) and (0,0)-(1,1)-(0,1), mapped to 0 … 255. Linear in the pixel on either side of the
// diagonal, so each side is a start and a slope.
void blendWeights(const Cell& cell, int left, int count, double eta, uint8_t* alpha) {
  const double* s = cell.seam;
  const double d = 1.0 / (cell.x1 - cell.x0);
  const double xi0 = (left + 0.5 - cell.x0) * d;
  const double scale = 1.0 / (2.0 * kSeamBandHalfWidth);
  // Right of the diagonal (ξ ≥ η) and left of it.
  const double rightStart = 0.5 + (s[0] + xi0 * (s[1] - s[0]) + eta * (s[3] - s[1])) * scale;
  const double rightSlope = d * (s[1] - s[0]) * scale;
  const double leftStart = 0.5 + (s[0] + eta * (s[2] - s[0]) + xi0 * (s[3] - s[2])) * scale;
  const double leftSlope = d * (s[3] - s[2]) * scale;
  for (int k = 0; k < count; ++k) {
    const double xi = xi0 + k * d;
    const double w = xi >= eta ? rightStart + k * rightSlope : leftStart + k * leftSlope;
    alpha[k] = static_cast<uint8_t>(std::clamp(w, 0.0, 1.0) * 255.0 + 0.5);
  }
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

void MeshRaster::place(const SphereMeshes& meshes, int width, int height) {
  cells_.clear();
  const auto add = [&](const SphereMesh& mesh, const std::vector<uint32_t>& list, bool blended) {
    const size_t count = list.size() / 6;
    for (size_t n = 0; n < count; ++n) {
      const uint32_t first = list[n * 6];
      if (static_cast<size_t>(first) + 4 > mesh.vertices.size()) continue;
      const Cell cell = cellOf(&mesh.vertices[first], width, height, blended);
      if (cell.top >= cell.bottom || cell.left >= cell.right || !(cell.x1 > cell.x0) || !(cell.y1 > cell.y0)) continue;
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
}

bool MeshRaster::draw(const SphereMeshes& meshes, const RasterPlane& source, const RasterPlane& target) {
  if (!source.isValid() || !target.isValid() || source.channels != target.channels || source.width < 2 ||
      source.height < 2) {
    return false;
  }
  // Offsets are 32-bit (what the SIMD lanes hold).
  if (static_cast<double>(source.stride) * source.height > 2.0e9) return false;
  const size_t width = static_cast<size_t>(target.width);
  for (auto& s : scratch_) {
    if (s.offset.size() < width) {
      s.offset.resize(width);
      s.weight.resize(width);
      s.blended.resize(width * static_cast<size_t>(target.channels));
      s.alpha.resize(width);
    }
  }
  place(meshes, target.width, target.height);
  const int ch = target.channels;
  // One row of a cell into `out`: stepped and sampled in registers on the SIMD paths, through the
  // scratch positions on the plain one.
  const auto row = [&, path = path_](const Steps& st, int count, Scratch& scratch, uint8_t* out) {
    int32_t* offset = scratch.offset.data();
    int32_t* weight = scratch.weight.data();
#ifdef MESH_RASTER_X86
    if (path == Path::Avx2) {
      (ch == 1 ? rowAvx2<1> : rowAvx2<2>)(st, count, source, out, offset, weight);
      return;
    }
    if (path == Path::Sse41) {
      (ch == 1 ? rowSse41<1> : rowSse41<2>)(st, count, source, out, offset, weight);
      return;
    }
#else
    (void)path;
#endif
    stepPlain(st, count, source, offset, weight);
    samplePlain(source, offset, weight, count, out);
  };

  auto band = [&](int index, int worker) {
    const int rowBegin = index * kBandRows, rowEnd = std::min(target.height, rowBegin + kBandRows);
    Scratch& scratch = scratch_[static_cast<size_t>(worker)];
    for (uint32_t i = bandStart_[static_cast<size_t>(index)]; i < bandStart_[static_cast<size_t>(index) + 1]; ++i) {
      const Cell& cell = cells_[bandCells_[i]].cell;
      const int top = std::max(rowBegin, cell.top), bottom = std::min(rowEnd, cell.bottom);
      const int left = cell.left, count = cell.right - cell.left;
      for (int y = top; y < bottom; ++y) {
        const double eta = (y + 0.5 - cell.y0) / (cell.y1 - cell.y0);
        const Steps st = rowSteps(cell, left, cell.right, eta, source);
        uint8_t* out = target.data + static_cast<size_t>(y) * target.stride + static_cast<size_t>(left) * ch;
        if (!cell.blended) {
          row(st, count, scratch, out);
          continue;
        }
        row(st, count, scratch, scratch.blended.data());
        blendWeights(cell, left, count, eta, scratch.alpha.data());
        for (int k = 0; k < count; ++k) {
          const int a = scratch.alpha[static_cast<size_t>(k)];
          for (int c = 0; c < ch; ++c) {
            const int src = scratch.blended[static_cast<size_t>(k * ch + c)];
            out[k * ch + c] = static_cast<uint8_t>((src * a + out[k * ch + c] * (255 - a) + 127) / 255);
          }
        }
      }
    }
  };
  pool_.run(static_cast<int>(bandStart_.size()) - 1, band);
  return true;
}
