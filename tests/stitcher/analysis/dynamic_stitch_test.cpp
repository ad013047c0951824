// The block matcher on small hand-made strips: layout, wrap, scores, penalty, search window and
// tie-breaking, the copied and fixed blocks, and strips too small or too short to search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "stitcher/analysis/dynamic_stitch.h"

using namespace dynamicStitchLib;

namespace {

std::vector<uint8_t> noise(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (auto& v : p) v = static_cast<uint8_t>(d(rng));
  return p;
}

// A wrapped search strip and a block pointing into a wrapped template, ready for templateMatch.
struct MatchFixture {
  Bitmap templ, search;
  Block block;

  MatchFixture(const std::vector<uint8_t>& t, int tw, int th, const std::vector<uint8_t>& s, int sw, int sh,
               int blockX, int blockY, int blockW, int blockH) {
    Bitmap::x3d2(t.data(), tw, th, templ);
    Bitmap::x3d2(s.data(), sw, sh, search);
    block.x = blockX;
    block.y = blockY;
    block.width = blockW;
    block.height = blockH;
    Bitmap view;
    view.data = templ.row(blockY) + blockX;
    view.stride = templ.rowBytes();
    block.setBufferAndVariance(view);
  }
};

}  // namespace

TEST(Bitmap, WrapsRightHalfRowLeftHalf) {
  const std::vector<uint8_t> even = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
  Bitmap out;
  Bitmap::x3d2(even.data(), 6, 2, out);
  ASSERT_EQ(out.width, 12);
  ASSERT_EQ(out.height, 2);
  ASSERT_EQ(out.rowBytes(), 12);
  const std::vector<uint8_t> row0(out.row(0), out.row(0) + 12), row1(out.row(1), out.row(1) + 12);
  EXPECT_EQ(row0, (std::vector<uint8_t>{3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(row1, (std::vector<uint8_t>{13, 14, 15, 10, 11, 12, 13, 14, 15, 10, 11, 12}));
  // Column width/2 of the copy is column 0 of the strip also for odd widths, and the column before
  // it is the strip's last: the join stays continuous.
  const std::vector<uint8_t> odd = {0, 1, 2, 3, 4};
  Bitmap::x3d2(odd.data(), 5, 1, out);
  EXPECT_EQ(std::vector<uint8_t>(out.row(0), out.row(0) + 10), (std::vector<uint8_t>{3, 4, 0, 1, 2, 3, 4, 0, 1, 0}));
}

TEST(DynamicStitch, BlockLayoutOfA512By9Strip) {
  DynamicStitch stitch;
  const std::vector<Block> blocks = stitch.layoutBlocks(512, 9);
  ASSERT_EQ(blocks.size(), 14u);
  int x = 256;  // strip column 0 in the wrapped copy
  for (const Block& b : blocks) {
    EXPECT_EQ(b.width, (b.index == 0 || b.index == 13) ? 40 : 36) << b.index;
    EXPECT_EQ(b.height, 4);
    EXPECT_EQ(b.y, 2);
    EXPECT_EQ(b.x, x);
    x += b.width;
  }
  EXPECT_EQ(x, 256 + 512);  // the blocks tile the whole circumference
}

TEST(DynamicStitch, ScoresOfEachMethod) {
  // One window against a template: S = {10, 20, 30, 40}, T = {12, 18, 33, 41}.
  const double n = 4, sS = 100, sS2 = 3000, sT = 104, sT2 = 12 * 12 + 18 * 18 + 33 * 33 + 41 * 41,
               sST = 10 * 12 + 20 * 18 + 30 * 33 + 40 * 41;
  const double ssd = (sS2 + sT2 - 2 * sST) / n;
  const double ncc = sST / std::sqrt(sS2 * sT2);
  const double zssd = ((sS2 - sS * sS / n) - 2 * (sST - sS * sT / n) + (sT2 - sT * sT / n)) / n;
  const double z = (n * sST - sS * sT) / std::sqrt((n * sS2 - sS * sS + 1e-5) * (n * sT2 - sT * sT + 1e-5));
  struct Case {
    int type;
    double expected;
  } cases[] = {{1, ssd}, {2, -ncc}, {3, zssd}, {4, -z}, {5, -std::abs(z) * z}, {0, 0.0}, {9, 0.0}};
  for (const Case& c : cases) {
    MatchingMethod m;
    m.type = c.type;
    EXPECT_NEAR(m.score(n, sS, sS2, sT, sT2, sST), c.expected, 1e-12) << "type " << c.type;
  }
  EXPECT_NEAR(ssd, 4.5, 1e-12);  // (4 + 4 + 9 + 1) / 4: the formula is the plain mean squared error
  EXPECT_NEAR(DynamicStitch::getZNCC(n, sS, sS2, sS, sS2, sS2), 1.0, 1e-8);  // the 1e-5 guards keep it just below 1
  EXPECT_NEAR(DynamicStitch::getZSSD(n, sS, sS2, sS, sS2, sS2), 0.0, 1e-12);
}

TEST(DynamicStitch, PenaltyIsWeightedNormalisedDistance) {
  PenaltyParam p;
  p.range = {2, 5};
  p.center.x = 1.0;
  p.center.y = -2.0;
  p.weight = 0.2;
  EXPECT_DOUBLE_EQ(penalty(3, 3, p), (2.0 / 2 + 5.0 / 5) * 0.2);
  EXPECT_DOUBLE_EQ(penalty(1, -2, p), 0.0);
  EXPECT_DOUBLE_EQ(penaltyZero(100, 100, p), 0.0);
  // A zero normaliser (strips narrower than 224 pixels) drops its term instead of dividing by 0.
  p.range = {0, 5};
  EXPECT_DOUBLE_EQ(penalty(3, 3, p), (5.0 / 5) * 0.2);
}

TEST(DynamicStitch, PenaltyCentreWeighsMatchedNeighboursMore) {
  DynamicStitch stitch;
  std::vector<Block> blocks(14);
  std::vector<Block*> byIndex;
  for (int i = 0; i < 14; ++i) {
    blocks[static_cast<size_t>(i)].index = i;
    byIndex.push_back(&blocks[static_cast<size_t>(i)]);
  }
  PenaltyParam p;
  // Block 0's left neighbour is block 13 (around the circle).
  blocks[13].gap = {3, 1};
  blocks[13].matched = 1;
  blocks[1].gap = {-2, 0};
  blocks[1].matched = 0;
  stitch.decidePenaltyCenter(blocks[0], byIndex, p);
  EXPECT_NEAR(p.center.x, (0.7 * 3 + 0.3 * 0 + 0.3 * -2) / 1.3, 1e-12);
  EXPECT_NEAR(p.center.y, (0.7 * 1) / 1.3, 1e-12);
  EXPECT_EQ(blocks[0].penaltyCenter.x, p.center.x);
  EXPECT_EQ(blocks[0].penaltyCenter.y, p.center.y);
}

TEST(DynamicStitch, FlatBlockLandsOnPenaltyCentre) {
  const std::vector<uint8_t> flatT(512 * 9, 128), flatS(512 * 18, 128);
  MatchFixture f(flatT, 512, 9, flatS, 512, 18, 256 + 40, 2, 36, 4);
  EXPECT_EQ(f.block.variance, 0.0f);
  PenaltyParam p;
  p.range = {2, 5};
  p.center.x = 1;
  p.center.y = -3;
  p.weight = 60.0;
  MatchingMethod zssd;
  zssd.type = 3;
  DynamicStitch::templateMatch(zssd, f.block, f.search, {0, 4}, {0, 0}, {2, 5}, {2, 5}, penalty, p);
  EXPECT_EQ(f.block.gap.x, 1);
  EXPECT_EQ(f.block.gap.y, -3);
  EXPECT_NEAR(f.block.score, 0.0, 1e-9);
}

// With every candidate scoring the same, the first one met wins: that reveals where the search
// starts, and that it runs y first, then x.
TEST(DynamicStitch, SearchWindowAndTieBreaking) {
  const auto t = noise(2048, 36, 1), s = noise(2048, 72, 2);
  MatchFixture f(t, 2048, 36, s, 2048, 72, 1024 + 300, 9, 146, 18);
  MatchingMethod none;
  none.type = 0;  // every candidate scores 0
  struct Case {
    RectSize center, range;
    double x, y;
  } cases[] = {
      {{8, 0}, {5, 5}, 3, -5},      // range 5 around (8, 0): x from 3 (to 9, the limit)
      {{-8, 0}, {5, 5}, -9, -5},    // clipped by the limit on the other side
      {{0, 0}, {9, 21}, -9, -21},   // the wide search starts at −limit
      {{0, 18}, {5, 5}, -5, 13},    // y from 13 up to the limit 21
  };
  for (const Case& c : cases) {
    DynamicStitch::templateMatch(none, f.block, f.search, {0, 18}, c.center, c.range, {9, 21}, nullptr, PenaltyParam{});
    EXPECT_EQ(f.block.gap.x, c.x) << c.center.x << "," << c.center.y;
    EXPECT_EQ(f.block.gap.y, c.y) << c.center.x << "," << c.center.y;
    EXPECT_EQ(f.block.score, 0.0);
  }
  // Centres so far out that nothing within the limit is left: no winner.
  for (RectSize center : {RectSize{40, 0}, RectSize{0, 30}}) {
    DynamicStitch::templateMatch(none, f.block, f.search, {0, 18}, center, {5, 5}, {9, 21}, nullptr, PenaltyParam{});
    EXPECT_EQ(f.block.score, std::numeric_limits<double>::max());
    EXPECT_EQ(f.block.gap.x, 0);
    EXPECT_EQ(f.block.gap.y, 0);
  }
}

TEST(DynamicStitch, RepeatingTextureResolvesToSmallestDisplacement) {
  // Columns repeat every 4 pixels and rows are all alike, so (−8, y) … (8, y) all match exactly
  // for every y; the first met is the smallest y, then the smallest x.
  std::vector<uint8_t> t(512 * 9), s(512 * 18);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 512; ++c) t[static_cast<size_t>(r) * 512 + c] = static_cast<uint8_t>(40 * (c % 4));
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 512; ++c) s[static_cast<size_t>(r) * 512 + c] = static_cast<uint8_t>(40 * (c % 4));
  MatchFixture f(t, 512, 9, s, 512, 18, 256 + 40, 2, 36, 4);
  MatchingMethod ssd;
  ssd.type = 1;
  DynamicStitch::templateMatch(ssd, f.block, f.search, {0, 4}, {0, 0}, {9, 5}, {9, 5}, nullptr, PenaltyParam{});
  EXPECT_EQ(f.block.gap.x, -8);
  EXPECT_EQ(f.block.gap.y, -5);
}

TEST(DynamicStitch, FixedAndCopiedBlocks) {
  // Whatever the images hold: blocks 6 and 7 report (0, w1 · 14.67 / 3584); block 5 copies
  // block 4 and block 8 copies block 9.
  for (uint32_t seed : {1u, 2u, 3u}) {
    const auto t = noise(2048, 36, seed), s = noise(2048, 72, seed + 100);
    DynamicStitch stitch;
    std::vector<Gap> gaps;
    EXPECT_EQ(stitch.detectGap(2048, 36, t.data(), 2048, 72, s.data(), gaps, 0), 0);
    ASSERT_EQ(gaps.size(), 14u);
    for (int i : {6, 7}) {
      EXPECT_EQ(gaps[static_cast<size_t>(i)].x, 0.0);
      EXPECT_NEAR(gaps[static_cast<size_t>(i)].y, 8.38095238, 1e-6);
    }
    EXPECT_EQ(gaps[5].x, gaps[4].x);
    EXPECT_EQ(gaps[5].y, gaps[4].y);
    EXPECT_EQ(gaps[8].x, gaps[9].x);
    EXPECT_EQ(gaps[8].y, gaps[9].y);
  }
}

TEST(DynamicStitch, FindsAUniformShiftAcrossTheJoin) {
  // The search strip is the template moved 2 columns right (wrapping round the join) and 3 rows
  // down: every measured block finds (2, 3), including blocks 0 and 13 at the join.
  const int w = 512, th = 9, sh = 18;
  const auto base = noise(w, sh + 8, 7);
  std::vector<uint8_t> t(static_cast<size_t>(w) * th), s(static_cast<size_t>(w) * sh);
  const int offsetY = (sh - th) / 2;
  for (int r = 0; r < th; ++r)
    for (int c = 0; c < w; ++c) t[static_cast<size_t>(r) * w + c] = base[static_cast<size_t>(r + offsetY + 4) * w + c];
  for (int r = 0; r < sh; ++r)
    for (int c = 0; c < w; ++c)
      s[static_cast<size_t>(r) * w + c] = base[static_cast<size_t>(r - 3 + 4) * w + static_cast<size_t>((c - 2 + w) % w)];
  DynamicStitch stitch;
  std::vector<Gap> gaps;
  stitch.detectGap(w, th, t.data(), w, sh, s.data(), gaps, 0);
  for (int i : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}) {
    EXPECT_EQ(gaps[static_cast<size_t>(i)].x, 2) << i;
    EXPECT_EQ(gaps[static_cast<size_t>(i)].y, 3) << i;
  }
}

TEST(DynamicStitch, StripsThatCannotBeSearchedGiveZeroGaps) {
  const auto t = noise(512, 9, 1), s = noise(512, 18, 2);
  struct Case {
    const char* what;
    int w1, h1, w2, h2;
    const uint8_t* img1;
    const uint8_t* img2;
  } cases[] = {
      {"narrower than the block count", 13, 9, 13, 18, t.data(), s.data()},
      {"one row", 512, 1, 512, 18, t.data(), s.data()},
      {"search shorter than template", 512, 9, 512, 8, t.data(), s.data()},
      {"search narrower than template", 512, 9, 256, 18, t.data(), s.data()},
      {"no template", 512, 9, 512, 18, nullptr, s.data()},
      {"no search", 512, 9, 512, 18, t.data(), nullptr},
  };
  for (const Case& c : cases) {
    DynamicStitch stitch;
    std::vector<Gap> gaps(3, Gap{5, 5});
    EXPECT_EQ(stitch.detectGap(c.w1, c.h1, c.img1, c.w2, c.h2, c.img2, gaps, 0), 0) << c.what;
    ASSERT_EQ(gaps.size(), 14u) << c.what;
    for (const Gap& g : gaps) {
      EXPECT_EQ(g.x, 0) << c.what;
      EXPECT_EQ(g.y, 0) << c.what;
    }
  }
}

TEST(DynamicStitch, SearchStripNoTallerThanTemplateStaysInside) {
  // With h2 = h1 the ±limit rows would reach above and below the search strip; only windows
  // inside it are tried (AddressSanitizer would catch a stray read).
  const auto t = noise(512, 9, 3);
  DynamicStitch stitch;
  std::vector<Gap> gaps;
  stitch.detectGap(512, 9, t.data(), 512, 9, t.data(), gaps, 0);
  for (int i : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13}) {
    EXPECT_EQ(gaps[static_cast<size_t>(i)].x, 0) << i;
    EXPECT_EQ(gaps[static_cast<size_t>(i)].y, 0) << i;
  }
  // A fine search given too few centres treats the missing ones as zero.
  std::vector<Gap> few(2, Gap{1, 1});
  stitch.detectGap(512, 9, t.data(), 512, 9, t.data(), few, 5);
  EXPECT_EQ(few.size(), 14u);
}
