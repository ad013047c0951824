// Seam gap measurement by block matching on wrapped strips.
#include "stitcher/analysis/dynamic_stitch.h"

#include "stitcher/analysis/window_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dynamicStitchLib {

// Finds, for the blocks of a template strip, the displacement at which each lies best on a search
// strip. detectGap wraps both strips with x3d2, lays out the blocks, takes their sums and variance
// and sorts them by texture. A measured block then gets a preferred displacement from
// decidePenaltyCenter, and templateMatch keeps the lowest sum of matching score and penalty for
// straying from it. Blocks read the gaps their neighbours already hold, so the processing order is
// part of the result.
void Bitmap::x3d2(const uint8_t* src, int width, int height, Bitmap& out) {
  const int outWidth = 2 * width;
  const int half = width / 2;
  out.buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(outWidth) * static_cast<size_t>(height));
  // For an odd width the three pieces leave the last column over; it stays zero.
  std::memset(out.buffer.get(), 0, static_cast<size_t>(outWidth) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* d = out.buffer.get() + static_cast<std::ptrdiff_t>(y) * outWidth;
    // The last `half` columns (for an odd width that is not the same as starting at column
    // width/2: the last column would be lost and the join would skip it).
    std::memcpy(d, s + (width - half), static_cast<size_t>(half));
    // Source column 0 lands at column `half`. With width 5 the copy reads 3 4 | 0 1 2 3 4 | 0 1
    // and one zero column.
    std::memcpy(d + half, s, static_cast<size_t>(width));
    std::memcpy(d + half + width, s, static_cast<size_t>(half));
  }
  out.data = out.buffer.get();
  out.width = outWidth;
  out.height = height;
  out.stride = outWidth;
}

double penalty(double x, double y, const PenaltyParam& p) {
  double distance = 0;
  if (p.range.x != 0) distance += std::abs(x - p.center.x) / p.range.x;
  if (p.range.y != 0) distance += std::abs(y - p.center.y) / p.range.y;
  return distance * p.weight;
}

double penaltyZero(double, double, const PenaltyParam&) { return 0.0; }

// Expands Σ(a − b)² into sums, so the template's share is computed once per block. For {1, 3} and
// {2, 5}: (10 + 29 − 2 · 17) / 2 = 2.5.
double DynamicStitch::getSSD(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB,
                             double sumAB) {
  (void)sumA;
  (void)sumB;
  return (sumSquaresA + sumSquaresB - 2.0 * sumAB) / n;
}

double DynamicStitch::getNCC(double, double, double sumSquaresA, double, double sumSquaresB, double sumAB) {
  return sumAB / std::sqrt(sumSquaresA * sumSquaresB);
}

// Takes the means out, so a constant brightness difference between the strips costs nothing: {1,
// 3} against {11, 13} gives (2 − 2 · 2 + 2) / 2 = 0.
double DynamicStitch::getZSSD(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB,
                              double sumAB) {
  return ((sumSquaresA - sumA * sumA / n) - 2.0 * (sumAB - sumA * sumB / n) + (sumSquaresB - sumB * sumB / n)) / n;
}

// The 1e-5 terms keep the root above zero for a flat window or block, whose numerator is 0, so the
// result is 0 instead of 0/0.
double DynamicStitch::getZNCC(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB,
                              double sumAB) {
  return (n * sumAB - sumA * sumB) /
         std::sqrt((n * sumSquaresA - sumA * sumA + 1e-5) * (n * sumSquaresB - sumB * sumB + 1e-5));
}

// templateMatch keeps the lowest score, so the correlations, where higher is better, come back
// negated.
double MatchingMethod::score(double n, double sumS, double sumSquaresS, double sumT, double sumSquaresT,
                             double sumST) const {
  switch (type) {
    case 1:
      return DynamicStitch::getSSD(n, sumS, sumSquaresS, sumT, sumSquaresT, sumST);
    case 2:
      return -DynamicStitch::getNCC(n, sumS, sumSquaresS, sumT, sumSquaresT, sumST);
    case 3:
      return DynamicStitch::getZSSD(n, sumS, sumSquaresS, sumT, sumSquaresT, sumST);
    case 4:
      return -DynamicStitch::getZNCC(n, sumS, sumSquaresS, sumT, sumSquaresT, sumST);
    case 5: {
      // Squares but keeps the sign: a correlation of 0.5 scores −0.25 and −0.5 scores +0.25,
      // whereas a plain square would rank an inverted pattern as high as a true match.
      const double z = DynamicStitch::getZNCC(n, sumS, sumSquaresS, sumT, sumSquaresT, sumST);
      return -(std::abs(z) * z);
    }
    default:
      return 0.0;
  }
}

// Only the pointer and row stride come from `view`; width and height must already be set in the
// block. The pixels are borrowed, so their owner must outlive the block's use.
void Block::setBufferAndVariance(const Bitmap& view) {
  bitmap.buffer.reset();
  bitmap.data = view.data;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.stride = view.rowBytes();
  uint64_t s = 0, ss = 0;
  for (int r = 0; r < height; ++r) {
    const uint8_t* p = bitmap.row(r);
    for (int c = 0; c < width; ++c) {
      s += p[c];
      ss += static_cast<uint64_t>(p[c]) * p[c];
    }
  }
  sum = static_cast<double>(s);
  sumSquares = static_cast<double>(ss);
  const double n = static_cast<double>(width) * height;
  variance = n > 0 ? static_cast<float>((sumSquares * n - sum * sum) / (n * n)) : 0.0f;
}

double Block::getSumBlockBlock(const Block& other) const {
  if (height <= 0 || width <= 0 || bitmap.data == nullptr || other.bitmap.data == nullptr) return 0.0;
  uint64_t st = 0;
  for (int r = 0; r < height; ++r) {
    const uint8_t* a = bitmap.row(r);
    const uint8_t* b = other.bitmap.row(r);
    for (int c = 0; c < width; ++c) st += static_cast<uint32_t>(a[c]) * b[c];
  }
  return static_cast<double>(st);
}

void DynamicStitch::templateMatch(const MatchingMethod& method, Block& block, const Bitmap& search, RectSize offset,
                                  RectSize center, RectSize range, RectSize limit, PenaltyFunction penaltyFunction,
                                  const PenaltyParam& penaltyParam) {
  if (penaltyFunction == nullptr) penaltyFunction = penaltyZero;
  // Set before any early exit: with no candidate to try, the block ends with gap zero and the
  // largest score.
  block.score = std::numeric_limits<double>::max();
  block.gap = {0, 0};

  // The searched displacements, further narrowed to windows that lie wholly inside the search
  // strip: odd strip sizes must never make us read outside it.
  const int baseX = offset.x + block.x;
  const int baseY = offset.y + block.y;
  // The range counts from the centre, the limit from zero. Centre 5, range 5 and limit 9 give 0 …
  // 9 if the strip edges do not cut in; an empty interval skips the loops.
  const int yFirst = std::max({center.y - range.y, -limit.y, -baseY});
  const int yLast = std::min({center.y + range.y, limit.y, search.height - block.height - baseY});
  const int xFirst = std::max({center.x - range.x, -limit.x, -baseX});
  const int xLast = std::min({center.x + range.x, limit.x, search.width - block.width - baseX});
  if (block.width <= 0 || block.height <= 0) return;

  const double n = static_cast<double>(block.width) * block.height;
  const int stride = search.rowBytes();
  const uint8_t* templ = block.bitmap.row(0);
  const int templateStride = block.bitmap.rowBytes();
  for (int y = yFirst; y <= yLast; ++y) {
    for (int x = xFirst; x <= xLast; ++x) {
      const uint8_t* window = search.row(baseY + y) + baseX + x;
      // Exact integers; the totals fit a double exactly (a window holds far fewer than 2^53 / 255²
      // pixels), so this equals summing in doubles.
      const WindowSums w = windowSums(window, stride, templ, templateStride, block.width, block.height);
      const double total = method.score(n, static_cast<double>(w.sum), static_cast<double>(w.sumSquares), block.sum,
                                        block.sumSquares, static_cast<double>(w.sumProducts)) +
                           penaltyFunction(x, y, penaltyParam);
      // A NaN total fails the comparison, so it can never become the result.
      if (total < block.score) {  // strict: the first of equal totals stays
        block.score = total;
        block.gap = {static_cast<double>(x), static_cast<double>(y)};
      }
    }
  }
}

// The block counts itself too; in detectGap it is still unmatched with gap zero, which pulls the
// centre towards zero. With one neighbour matched at 6 and the other unmeasured, the default
// weights give 0.7 · 6 / (0.3 + 0.7 + 0.3) ≈ 3.23.
void DynamicStitch::decidePenaltyCenter(Block& block, const std::vector<Block*>& blocksInIndexOrder,
                                        PenaltyParam& penaltyParam) const {
  const int count = static_cast<int>(blocksInIndexOrder.size());
  double x = 0, y = 0, weights = 0;
  for (int d = -1; d <= 1; ++d) {
    // The second modulo repairs the negative remainder: for index 0 of 14, d = −1 gives −1, then
    // 13.
    const Block& b = *blocksInIndexOrder[static_cast<size_t>(((block.index + d) % count + count) % count)];
    const double w = b.matched ? neighbourWeight : 1.0 - neighbourWeight;
    x += w * b.gap.x;
    y += w * b.gap.y;
    weights += w;
  }
  if (weights != 0) {
    x /= weights;
    y /= weights;
  }
  penaltyParam.center.x = x;
  penaltyParam.center.y = y;
  block.penaltyCenter.x = x;
  block.penaltyCenter.y = y;
}

std::vector<Block> DynamicStitch::layoutBlocks(int w1, int h1) const {
  const int count = blockCount;
  std::vector<Block> blocks(static_cast<size_t>(count));
  const int blockWidth = w1 / count;
  const int blockHeight = h1 / 2;
  const int top = (h1 - blockHeight) / 2;
  // The end blocks share the columns the division leaves over: 512 columns in 14 blocks make 36
  // each with 8 left, so the ends are 40 wide. An odd remainder leaves one column uncovered.
  const int edgeWidth = blockWidth + (w1 - count * blockWidth) / 2;
  int x = w1 / 2;  // column 0 of the strip in its wrapped copy
  for (int i = 0; i < count; ++i) {
    Block& b = blocks[static_cast<size_t>(i)];
    b.index = i;
    b.x = x;
    b.y = top;
    b.width = (i == 0 || i == count - 1) ? edgeWidth : blockWidth;
    b.height = blockHeight;
    x += b.width;
  }
  return blocks;
}

int DynamicStitch::detectGap(int w1, int h1, const uint8_t* img1, int w2, int h2, const uint8_t* img2,
                             std::vector<Gap>& gaps, int range) {
  const int count = blockCount;
  // A positive range with a list of the wrong length also starts from zero centres, but still
  // searches only ±range.
  if (range <= 0 || static_cast<int>(gaps.size()) != count) gaps.assign(static_cast<size_t>(count), Gap{});
  // Strips that cannot be cut into blocks of at least one pixel, or a search strip smaller than
  // the template, carry no measurement: the gaps stay as they are (zero for a fresh search).
  if (count < 3 || img1 == nullptr || img2 == nullptr || w1 < count || h1 < 2 || w2 < w1 || h2 < h1) return 0;

  Bitmap templ, search;
  Bitmap::x3d2(img1, w1, h1, templ);
  Bitmap::x3d2(img2, w2, h2, search);

  const RectSize offset{(w2 - w1) / 2, (h2 - h1) / 2};
  // Width 3584 allows ±16 along x and ±38 along y, width 896 allows ±4 and ±9. The same values
  // normalise the penalty.
  const RectSize limit{w1 / 224, w1 * 38 / 3584};
  const RectSize searchRange = range > 0 ? RectSize{range, range} : limit;

  // inIndexOrder and the sorted list hold pointers into this vector, so it must not be resized;
  // the blocks in turn view pixels owned by `templ`.
  std::vector<Block> blocks = layoutBlocks(w1, h1);
  std::vector<Block*> inIndexOrder(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Block& b = blocks[static_cast<size_t>(i)];
    Bitmap view;
    view.data = templ.row(b.y) + b.x;
    view.width = b.width;
    view.height = b.height;
    view.stride = templ.rowBytes();
    b.setBufferAndVariance(view);
    // The markers sort the unmeasured blocks last: fixed ones, then the copied ones.
    if (i >= skipBegin && i <= skipEnd)
      b.variance = -1.0f;
    else if (i == skipBegin - 1 || i == skipEnd + 1)
      b.variance = -2.0f;
    inIndexOrder[static_cast<size_t>(i)] = &b;
  }

  // Richest texture first, so the flat blocks can lean on the displacement of their neighbours.
  std::vector<Block*> order = inIndexOrder;
  // With the default skips, blocks 6 and 7 come after the measured ones, then 5 and 8, which copy
  // the by then final gaps of 4 and 9.
  std::stable_sort(order.begin(), order.end(), [](const Block* a, const Block* b) { return Block::compareVariance(*a, *b); });

  const double fixedAcross = w1 / 3584.0 * 14.666666666666666;
  PenaltyParam penaltyParam;
  penaltyParam.range = limit;
  for (Block* block : order) {
    const int i = block->index;
    if (i >= skipBegin && i <= skipEnd) {
      block->gap = {0.0, fixedAcross};
    } else if (i == skipBegin - 1) {
      block->gap = inIndexOrder[static_cast<size_t>((i - 1 + count) % count)]->gap;
    } else if (i == skipEnd + 1) {
      block->gap = inIndexOrder[static_cast<size_t>((i + 1) % count)]->gap;
    } else {
      decidePenaltyCenter(*block, inIndexOrder, penaltyParam);
      MatchingMethod method;
      // Method 5 scores within about ±1, method 3 in squared grey levels per pixel, so the penalty
      // needs a weight of a different scale for each.
      if (block->variance > varianceThreshold) {
        method.type = 5;
        penaltyParam.weight = 0.2;
      } else {
        method.type = 3;
        penaltyParam.weight = 60.0;
      }
      const Gap& c = gaps[static_cast<size_t>(i)];
      const RectSize center{static_cast<int>(c.x), static_cast<int>(c.y)};
      templateMatch(method, *block, search, offset, center, searchRange, limit, penalty, penaltyParam);
      // From here on the neighbours weigh this gap with neighbourWeight; fixed and copied blocks
      // leave the flag at 0.
      block->matched = 1;
    }
    // The search centre of this block was read before its entry is overwritten, and no other block
    // reads that entry.
    gaps[static_cast<size_t>(i)] = block->gap;
  }
  return 0;
}

}  // namespace dynamicStitchLib
