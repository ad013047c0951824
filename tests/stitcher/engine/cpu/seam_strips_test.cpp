// The seam strips drawn eight pixels at a time write the bytes the plain loop writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "stitcher/engine/cpu/seam_strips.h"

namespace {

// A lens grid whose texture coordinates sweep a curve over the source and a little past its edges (so
// that the edge texels are clamped); `broken` puts a column that is not a number and one that is
// infinite into it.
LensGrid grid(int width, int height, bool broken) {
  std::vector<GLTK::Vector2> texcoords;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double s = double(c) / (width - 1), t = double(r) / (height - 1);
      texcoords.push_back({static_cast<float>(-0.05 + 1.1 * s + 0.07 * std::sin(6.0 * t)),
                           static_cast<float>(-0.04 + 1.08 * t + 0.05 * std::cos(5.0 * s))});
    }
  if (broken) {
    for (int r = 0; r < height; ++r) {
      texcoords[static_cast<size_t>(r * width + width / 3)].x = std::numeric_limits<float>::quiet_NaN();
      texcoords[static_cast<size_t>(r * width + 2 * width / 3)].y = std::numeric_limits<float>::infinity();
    }
  }
  return LensGrid(width, height, texcoords);
}

struct Case {
  const char* name;
  int viewWidth, sourceWidth, sourceHeight, channels, gridWidth, gridHeight;
  bool broken;
};

const Case kCases[] = {
    {"LumaPlane", 256, 200, 100, 1, 33, 17, false},
    {"InterleavedPlane", 256, 150, 90, 2, 33, 17, false},
    {"OddWidthsLeaveTails", 203, 97, 61, 1, 9, 5, false},
    {"ColumnsThatAreNotNumbers", 256, 200, 100, 1, 33, 17, true},
    {"TinySource", 64, 2, 2, 1, 2, 2, false},
    {"ViewWiderThanSource", 512, 120, 60, 2, 65, 33, true},
};

class SeamStripsPaths : public ::testing::TestWithParam<Case> {};

TEST_P(SeamStripsPaths, EightAtATimeWritesThePlainLoopsBytes) {
  const Case& c = GetParam();
  SeamStrips simd(c.viewWidth), plain(c.viewWidth);
  plain.setSimd(false);
  if (!simd.simd()) GTEST_SKIP() << "no AVX2 on this processor";
  EXPECT_FALSE(plain.simd());
  const size_t stride = static_cast<size_t>(c.sourceWidth * c.channels) + 5;
  std::vector<uint8_t> source(stride * static_cast<size_t>(c.sourceHeight));
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
  const RasterPlane luma{source.data(), c.sourceWidth, c.sourceHeight, stride, c.channels};
  const LensGrid lens = grid(c.gridWidth, c.gridHeight, c.broken);
  int zeros = 0;
  for (int row = 0; row < c.viewWidth / 2; row += 3) {
    for (const int width : {c.viewWidth, c.viewWidth - 1, 7, 1}) {
      std::vector<uint8_t> want(static_cast<size_t>(width), 1), got(static_cast<size_t>(width), 2);
      plain.drawRow(lens, luma, row, width, want.data());
      simd.drawRow(lens, luma, row, width, got.data());
      ASSERT_EQ(want, got) << "row " << row << ", " << width << " pixels";
      for (const uint8_t v : want) zeros += v == 0;
    }
  }
  // The broken columns come out black on both.
  if (c.broken) {
    EXPECT_GT(zeros, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeamStripsPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
