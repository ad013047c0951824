// Seam gap measurement: the two lenses see near objects shifted against each other along the
// seam, and the shift changes along the seam and over time. DynamicStitch cuts the template strip
// (one lens) into 14 blocks and finds, for each, the displacement at which it best matches the
// search strip (the other lens). Plain CPU code: 8-bit images, double-precision sums.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dynamicStitchLib {

// A view of an 8-bit single-channel image that may own its pixels.
struct Bitmap {
  std::unique_ptr<uint8_t[]> buffer;  // owned pixels, or empty for a plain view
  const uint8_t* data = nullptr;      // first pixel of the view
  int width = 0;
  int height = 0;
  int stride = -1;                    // bytes per row; -1 means `width`

  int rowBytes() const { return stride < 0 ? width : stride; }
  const uint8_t* row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * rowBytes(); }

  // The wrapped copy: each row becomes [last width/2 columns | whole row | first width/2
  // columns], 2·width wide (the last column stays zero for odd widths), so
  // column width/2 of the copy is column 0 of the source and a window may slide across the
  // 0°/360° join in either direction. `src` rows are packed.
  static void x3d2(const uint8_t* src, int width, int height, Bitmap& out);
};

struct Gap {
  double x = 0;
  double y = 0;
};

struct RectSize {
  int x = 0;
  int y = 0;
};

struct PenaltyParam {
  RectSize range;           // distances that count as 1 along x and y
  struct {
    double x = 0;
    double y = 0;
  } center;                 // preferred displacement
  double weight = 0;
};

using PenaltyFunction = double (*)(double x, double y, const PenaltyParam& param);

// (|x − cx| / range.x + |y − cy| / range.y) · weight. A zero normaliser drops its term: the
// search along that axis is then pinned to one position, so the term cannot decide anything.
double penalty(double x, double y, const PenaltyParam& param);
double penaltyZero(double x, double y, const PenaltyParam& param);

struct MatchingMethod {
  // 1 SSD per pixel, 2 −NCC, 3 ZSSD per pixel, 4 −ZNCC, 5 −|ZNCC|·ZNCC; anything else scores 0.
  int type = 3;

  double score(double n, double sumS, double sumSquaresS, double sumT, double sumSquaresT, double sumST) const;
};

struct Block {
  double sum = 0;
  double sumSquares = 0;
  Bitmap bitmap;         // view into the wrapped template, not owning
  int index = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int matched = 0;
  float variance = 0;    // −1: not measured (blocks skipBegin…skipEnd); −2: copied from a neighbour
  Gap gap;
  double score = 0;
  struct {
    double x = 0;
    double y = 0;
  } penaltyCenter;

  // Points the block at `view` (its top-left pixel) and takes ΣT, ΣT² and the population variance
  // over width × height pixels.
  void setBufferAndVariance(const Bitmap& view);
  // ΣST of this block's pixels with another block's (same size); 0 for a block without rows.
  double getSumBlockBlock(const Block& other) const;
  // Orders blocks by falling variance.
  static bool compareVariance(const Block& a, const Block& b) { return a.variance > b.variance; }
};

class DynamicStitch {
public:
  double varianceThreshold = 200.0;
  int blockCount = 14;
  int skipBegin = 6;
  int skipEnd = 7;
  double neighbourWeight = 0.7;

  // img1: template strip w1 × h1, img2: search strip w2 × h2 (rows packed, w2 ≥ w1, h2 ≥ h1).
  // range 0: gaps is reset to 14 zero gaps and the search is the full ±limit around zero;
  // range > 0: gaps holds 14 search centres and each block is searched ±range around its own.
  // The results overwrite gaps. Strips too small to cut into blocks leave zero gaps.
  int detectGap(int w1, int h1, const uint8_t* img1, int w2, int h2, const uint8_t* img2, std::vector<Gap>& gaps,
                int range);

  // The blocks of a w1 × h1 template strip, left to right, placed in its wrapped copy (geometry
  // only: no pixels, no variance).
  std::vector<Block> layoutBlocks(int w1, int h1) const;

  // Finds the displacement of `block` in `search` (the wrapped search strip) and stores it with its
  // score in the block. Candidates whose window would leave the search strip are not tried.
  static void templateMatch(const MatchingMethod& method, Block& block, const Bitmap& search, RectSize offset,
                            RectSize center, RectSize range, RectSize limit, PenaltyFunction penaltyFunction,
                            const PenaltyParam& penaltyParam);

  // The weighted mean of the current gaps of the block and its two neighbours around the circle
  // (matched ones weigh neighbourWeight, the others 1 − neighbourWeight); stored in both arguments.
  void decidePenaltyCenter(Block& block, const std::vector<Block*>& blocksInIndexOrder,
                           PenaltyParam& penaltyParam) const;

  static double getZNCC(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB, double sumAB);
  static double getZSSD(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB, double sumAB);
  static double getNCC(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB, double sumAB);
  static double getSSD(double n, double sumA, double sumSquaresA, double sumB, double sumSquaresB, double sumAB);
};

}  // namespace dynamicStitchLib
