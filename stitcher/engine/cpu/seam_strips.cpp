/*
 * Samples a luma plane through a lens's coordinate grid into rows of a view twice as wide as it is
 * high. For each lens, draw has drawStrip make a full-size strip and a quarter-size one, both
 * centred on the view's middle row; lens A fills the job's template buffers, lens B its search
 * buffers. Every row goes through drawRow, which prepares the grid columns and lets the AVX2 loop
 * take the pixels in eights before the plain loop does the rest. Scratch memory is reused from row
 * to row, so one object must not draw on two threads at once.
 */
#include "stitcher/engine/cpu/seam_strips.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SEAM_STRIPS_X86 1
#endif

namespace {

// What every pixel of one view row needs: the grid's columns at the row's polar angle and the source.
struct RowSetup {
  const GLTK::Vector2* columns;
  int last;  // the last column pair's first column
  float gridScale, sourceWidth, sourceHeight;
  int maxX, maxY;
  size_t step;  // bytes from one luma sample to the next
  const uint8_t* data;
  size_t stride;
};

void drawPixelsPlain(const RowSetup& r, int from, int to, uint8_t* out) {
  for (int x = from; x < to; ++x) {
    const float g = (static_cast<float>(x) + 0.5f) * r.gridScale;
    // The cap keeps column c + 1 inside the grid even if g rounds up to the last column. With 121
    // columns over a view 1920 wide, gridScale is 0.0625: pixel 100 gives g = 6.28125, so columns
    // 6 and 7 are mixed with f = 0.28125.
    const int c = std::min(static_cast<int>(g), r.last);
    const float f = g - static_cast<float>(c);
    const GLTK::Vector2& a = r.columns[static_cast<size_t>(c)];
    const GLTK::Vector2& b = r.columns[static_cast<size_t>(c) + 1];
    // Grid coordinates are fractions of the plane and texel centres lie at k + 0.5, hence the half
    // taken off: 0.5 of a width of 1920 gives 959.5, midway between texels 959 and 960.
    const float sx = (a.x + (b.x - a.x) * f) * r.sourceWidth - 0.5f;
    const float sy = (a.y + (b.y - a.y) * f) * r.sourceHeight - 0.5f;
    // Must come before the conversions to int below, which are undefined for a value that is not a
    // number; such pixels become black.
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
      out[x] = 0;
      continue;
    }
    const float fx0 = std::floor(sx), fy0 = std::floor(sy);
    const float wx = sx - fx0, wy = sy - fy0;
    // Clamping while still in float keeps the conversion in range. At -1 both neighbours become
    // texel 0 and at maxX both become maxX, so the edge texel repeats and the weight, taken from
    // the unclamped position, no longer matters.
    const int x0 = static_cast<int>(std::clamp(fx0, -1.0f, static_cast<float>(r.maxX)));
    const int y0 = static_cast<int>(std::clamp(fy0, -1.0f, static_cast<float>(r.maxY)));
    const int xa = std::max(x0, 0), xb = std::min(x0 + 1, r.maxX);
    const int ya = std::max(y0, 0), yb = std::min(y0 + 1, r.maxY);
    const uint8_t* top = r.data + static_cast<size_t>(ya) * r.stride;
    const uint8_t* bottom = r.data + static_cast<size_t>(yb) * r.stride;
    const float t = top[static_cast<size_t>(xa) * r.step] +
                    (top[static_cast<size_t>(xb) * r.step] - top[static_cast<size_t>(xa) * r.step]) * wx;
    const float u = bottom[static_cast<size_t>(xa) * r.step] +
                    (bottom[static_cast<size_t>(xb) * r.step] - bottom[static_cast<size_t>(xa) * r.step]) * wx;
    out[x] = static_cast<uint8_t>(std::clamp(t + (u - t) * wy + 0.5f, 0.0f, 255.0f));
  }
}

#ifdef SEAM_STRIPS_X86
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Pixels [0, 8·n) of the row, eight at a time, by the same single-precision operations in the same order
// as the plain loop (so the same bytes); the four texels of each pixel are read one by one. Returns 8·n.
__attribute__((target("avx2"))) int drawPixelsAvx2(const RowSetup& r, int width, uint8_t* out) {
  const __m256 scale = _mm256_set1_ps(r.gridScale), half = _mm256_set1_ps(0.5f);
  const __m256 sourceWidth = _mm256_set1_ps(r.sourceWidth), sourceHeight = _mm256_set1_ps(r.sourceHeight);
  const __m256 minusOne = _mm256_set1_ps(-1.0f), zeroF = _mm256_setzero_ps(), top255 = _mm256_set1_ps(255.0f);
  const __m256 maxXf = _mm256_set1_ps(static_cast<float>(r.maxX)), maxYf = _mm256_set1_ps(static_cast<float>(r.maxY));
  const __m256i last = _mm256_set1_epi32(r.last), zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const __m256i maxX = _mm256_set1_epi32(r.maxX), maxY = _mm256_set1_epi32(r.maxY);
  const __m256i step = _mm256_set1_epi32(static_cast<int>(r.step)), stride = _mm256_set1_epi32(static_cast<int>(r.stride));
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  const float* columns = &r.columns[0].x;
  alignas(32) int32_t at[4][8];
  alignas(32) int32_t texel[4][8];
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 g = _mm256_mul_ps(_mm256_add_ps(index, half), scale);
    const __m256i c = _mm256_min_epi32(_mm256_cvttps_epi32(g), last);
    const __m256 f = _mm256_sub_ps(g, _mm256_cvtepi32_ps(c));
    // The gathers read the columns as a flat run of floats, so Vector2 must be just x followed by
    // y. For c = 6 the index is 12: floats 12 and 13 are column 6, floats 14 and 15 column 7.
    const __m256i pair = _mm256_slli_epi32(c, 1);  // column c's x, in floats
    const __m256 ax = _mm256_i32gather_ps(columns, pair, 4), ay = _mm256_i32gather_ps(columns + 1, pair, 4);
    const __m256 bx = _mm256_i32gather_ps(columns + 2, pair, 4), by = _mm256_i32gather_ps(columns + 3, pair, 4);
    // Multiply and add stay separate here: a fused operation rounds once instead of twice and
    // could give another byte than the plain loop.
    const __m256 sx = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(ax, _mm256_mul_ps(_mm256_sub_ps(bx, ax), f)), sourceWidth), half);
    const __m256 sy = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(ay, _mm256_mul_ps(_mm256_sub_ps(by, ay), f)), sourceHeight), half);
    // Not a number or infinite: all exponent bits set.
    const __m256i notFinite =
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(sx), exponent), exponent),
                        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(sy), exponent), exponent));
    const __m256 fx0 = _mm256_floor_ps(sx), fy0 = _mm256_floor_ps(sy);
    const __m256 wx = _mm256_sub_ps(sx, fx0), wy = _mm256_sub_ps(sy, fy0);
    // (max returns its second operand for a lane that is not a number: such lanes read texel 0.)
    const __m256i x0 = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(fx0, minusOne), maxXf));
    const __m256i y0 = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(fy0, minusOne), maxYf));
    const __m256i xa = _mm256_mullo_epi32(_mm256_max_epi32(x0, zero), step);
    const __m256i xb = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_add_epi32(x0, one), maxX), step);
    const __m256i ya = _mm256_mullo_epi32(_mm256_max_epi32(y0, zero), stride);
    const __m256i yb = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_add_epi32(y0, one), maxY), stride);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), _mm256_add_epi32(ya, xa));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), _mm256_add_epi32(ya, xb));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), _mm256_add_epi32(yb, xa));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), _mm256_add_epi32(yb, xb));
    // Single byte reads stay inside the plane, whereas a 32-bit gather would read three bytes
    // beyond each texel, past the end at the last ones.
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 8; ++j) texel[k][j] = r.data[static_cast<uint32_t>(at[k][j])];
    const __m256i t00 = _mm256_load_si256(reinterpret_cast<const __m256i*>(texel[0]));
    const __m256i t01 = _mm256_load_si256(reinterpret_cast<const __m256i*>(texel[1]));
    const __m256i t10 = _mm256_load_si256(reinterpret_cast<const __m256i*>(texel[2]));
    const __m256i t11 = _mm256_load_si256(reinterpret_cast<const __m256i*>(texel[3]));
    const __m256 t = _mm256_add_ps(_mm256_cvtepi32_ps(t00), _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(t01, t00)), wx));
    const __m256 u = _mm256_add_ps(_mm256_cvtepi32_ps(t10), _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(t11, t10)), wx));
    const __m256 v = _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(u, t), wy)), half);
    __m256i value = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zeroF), top255));
    // Clears the lanes without a finite position, matching the 0 the plain loop writes.
    value = _mm256_andnot_si256(notFinite, value);
    // 32-bit lanes 0…7 to bytes: packing works within each 128-bit half.
    const __m256i words = _mm256_packus_epi32(value, value);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // After both packs the first four bytes of each half hold its four pixels, so element 0 is
    // pixels 0 to 3 and element 4 is pixels 4 to 7.
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out + x, &low, 4);
    std::memcpy(out + x + 4, &high, 4);
  }
  return x;
}
#endif

}  // namespace

SeamStrips::SeamStrips(int viewWidth) : viewWidth_(std::max(viewWidth, 0)), viewHeight_(std::max(viewWidth, 0) / 2) {}

bool SeamStrips::simd() const {
#ifdef SEAM_STRIPS_X86
  return simd_ && hasAvx2();
#else
  return false;
#endif
}

// Writes at most viewWidth_ pixels, whatever width is asked for; an empty lens or an invalid plane
// gives a black row.
void SeamStrips::drawRow(const LensGrid& lens, const RasterPlane& luma, int row, int width, uint8_t* out) {
  width = std::min(width, viewWidth_);
  if (width <= 0) return;
  if (lens.empty() || !luma.isValid() || viewHeight_ <= 0) {
    std::memset(out, 0, static_cast<size_t>(width));
    return;
  }
  // The row's centre as a fraction of the view's height: row 480 of 960 asks for 480.5 / 960. The
  // result stays in columns_, which the setup points into, so it holds only until the next row.
  lens.columnsAt((row + 0.5) / viewHeight_, columns_);
  RowSetup r;
  r.columns = columns_.data();
  r.last = lens.width() - 2;
  r.gridScale = static_cast<float>(lens.width() - 1) / static_cast<float>(viewWidth_);
  r.sourceWidth = static_cast<float>(luma.width);
  r.sourceHeight = static_cast<float>(luma.height);
  r.maxX = luma.width - 1;
  r.maxY = luma.height - 1;
  r.step = static_cast<size_t>(luma.channels);
  r.data = luma.data;
  r.stride = luma.stride;
  int x = 0;
#ifdef SEAM_STRIPS_X86
  // The SIMD loop's byte offsets are 32-bit.
  if (simd() && static_cast<double>(luma.stride) * luma.height < 2.0e9) x = drawPixelsAvx2(r, width, out);
#endif
  // Finishes what the SIMD loop left: of 1001 pixels it does the last one, and the whole row when
  // x is still 0.
  drawPixelsPlain(r, x, width, out);
}

void SeamStrips::drawStrip(const LensGrid& lens, const RasterPlane& luma, int rows, int width, uint8_t* out,
                           int smallRows, int smallWidth, uint8_t* smallOut) {
  // Centres the strip on the view's middle: 64 rows of a view 960 high start at row 448 and end at
  // 511.
  const int first = (viewHeight_ - rows) / 2;
  for (int r = 0; r < rows; ++r) drawRow(lens, luma, first + r, width, out + static_cast<size_t>(r) * width);

  // The small view is a quarter of the full one each way; as the full height is half the width,
  // its height is an eighth of the width.
  const int smallHeight = viewWidth_ / 8;
  const int smallFirst = (smallHeight - smallRows) / 2;
  const int span = std::min(4 * smallWidth, viewWidth_);
  pair_.resize(2 * static_cast<size_t>(std::max(span, 0)));
  uint8_t* upper = pair_.data();
  uint8_t* lower = pair_.data() + span;
  for (int r = 0; r < smallRows; ++r) {
    // Each small pixel stands for a block of 4 × 4 view pixels but averages only the middle 2 × 2.
    // Small row 112 covers view rows 448 to 451 and draws just 449 and 450; small column 5 reads
    // columns 21 and 22.
    const int row = 4 * (smallFirst + r);
    drawRow(lens, luma, row + 1, span, upper);
    drawRow(lens, luma, row + 2, span, lower);
    uint8_t* small = smallOut + static_cast<size_t>(r) * smallWidth;
    for (int i = 0; i < smallWidth; ++i) {
      const int x = 4 * i + 1;
      if (x + 1 >= span) {
        small[i] = 0;
        continue;
      }
      // Adding 2 before the division rounds to nearest, halves upwards: a sum of 10 gives 3.
      small[i] = static_cast<uint8_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1] + 2) / 4);
    }
  }
}

void SeamStrips::draw(const LensGrid& lensA, const LensGrid& lensB, const RasterPlane& luma,
                      GapProcessorAsync::FrameInfo& job) {
  const int width = std::min(job.width, viewWidth_);
  // With this cap four times the small width fits in the view, so each small pixel finds both its
  // columns in the rows drawn for it.
  const int smallWidth = std::min(job.smallWidth, viewWidth_ / 4);
  drawStrip(lensA, luma, job.templateHeight, width, job.templatePixels, job.smallTemplateHeight, smallWidth,
            job.smallTemplatePixels);
  drawStrip(lensB, luma, job.searchHeight, width, job.searchPixels, job.smallSearchHeight, smallWidth,
            job.smallSearchPixels);
}
