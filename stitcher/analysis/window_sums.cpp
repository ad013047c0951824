/*
 * Adds up, over a rectangle of bytes, the window's values, their squares and their products with
 * the template's values at the same places. windowSums takes sixteen pixels at a time where SSE2
 * is available and hands narrow or very wide rows, and the end of each row, to windowSumsPlain.
 * Without SSE2 the plain loop does everything. The arithmetic is in integers, so both ways give
 * the same totals.
 */
#include "stitcher/analysis/window_sums.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

WindowSums windowSumsPlain(const uint8_t* window, int windowStride, const uint8_t* templ, int templateStride,
                           int width, int height) {
  WindowSums sums;
  for (int r = 0; r < height; ++r) {
    // Widened before multiplying, so a large image cannot overflow int.
    const uint8_t* w = window + static_cast<std::ptrdiff_t>(r) * windowStride;
    const uint8_t* t = templ + static_cast<std::ptrdiff_t>(r) * templateStride;
    for (int c = 0; c < width; ++c) {
      const uint64_t a = w[c], b = t[c];
      sums.sum += a;
      sums.sumSquares += a * a;
      sums.sumProducts += a * b;
    }
  }
  return sums;
}

#if defined(__SSE2__)
namespace {

uint64_t lanes32(__m128i v) {
  // The aligned store below requires a 16-byte boundary.
  alignas(16) uint32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return uint64_t{lane[0]} + lane[1] + lane[2] + lane[3];
}

uint64_t lanes64(__m128i v) {
  alignas(16) uint64_t lane[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1];
}

}  // namespace
#endif

WindowSums windowSums(const uint8_t* window, int windowStride, const uint8_t* templ, int templateStride, int width,
                      int height) {
#if defined(__SSE2__)
  // Per row, each 32-bit lane gathers at most 2 · 2 · 255² per sixteen pixels: rows up to 65 536 pixels
  // stay far inside 2^31.
  if (width < 16 || width > 65536) return windowSumsPlain(window, windowStride, templ, templateStride, width, height);
  WindowSums sums;
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < height; ++r) {
    const uint8_t* w = window + static_cast<std::ptrdiff_t>(r) * windowStride;
    const uint8_t* t = templ + static_cast<std::ptrdiff_t>(r) * templateStride;
    __m128i sum = zero, squares = zero, products = zero;
    int c = 0;
    for (; c + 16 <= width; c += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + c));
      // The sum of absolute differences from zero is the plain sum of the bytes, delivered as two
      // 64-bit lanes.
      sum = _mm_add_epi64(sum, _mm_sad_epu8(a, zero));
      // _mm_madd_epi16 multiplies signed 16-bit values; interleaving with zero widens bytes to
      // 0..255, which fit.
      const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
      const __m128i bLow = _mm_unpacklo_epi8(b, zero), bHigh = _mm_unpackhi_epi8(b, zero);
      squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(aLow, aLow), _mm_madd_epi16(aHigh, aHigh)));
      products = _mm_add_epi32(products, _mm_add_epi32(_mm_madd_epi16(aLow, bLow), _mm_madd_epi16(aHigh, bHigh)));
    }
    sums.sum += lanes64(sum);
    // Emptied into 64 bits after each row, so the height does not count towards the lane limit:
    // 65536 pixels are 4096 steps of at most 260100, about 1.07e9.
    sums.sumSquares += lanes32(squares);
    sums.sumProducts += lanes32(products);
    // With a width of 20 the loop stops at c = 16 and this adds the last 4 pixels; with a multiple
    // of 16 it adds nothing. The strides are 0 because there is just one row.
    const WindowSums tail = windowSumsPlain(w + c, 0, t + c, 0, width - c, 1);
    sums.sum += tail.sum;
    sums.sumSquares += tail.sumSquares;
    sums.sumProducts += tail.sumProducts;
  }
  return sums;
#else
  return windowSumsPlain(window, windowStride, templ, templateStride, width, height);
#endif
}
