// The window sums of block matching, sixteen pixels at a time, against one pixel at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stitcher/analysis/window_sums.h"

namespace {

struct Case {
  const char* name;
  int width, height, windowStride, templateStride;
  uint8_t fill;  // 0: random pixels, else every pixel of both
};

// Widths around the sixteen-pixel step, strides wider than the rows, and bright pixels (the largest
// products) in a wide block.
const Case kCases[] = {
    {"OnePixel", 1, 1, 1, 1, 0},           {"ShorterThanOneStep", 15, 4, 40, 15, 0},
    {"OneStep", 16, 3, 16, 16, 0},         {"OneStepAndOnePixel", 17, 5, 64, 17, 0},
    {"TypicalBlock", 48, 36, 2000, 48, 0}, {"WideRows", 1000, 3, 1024, 1003, 0},
    {"AllBright", 4096, 4, 4096, 4096, 255}, {"EmptyRows", 0, 3, 8, 8, 0},
};

class WindowSumsCases : public ::testing::TestWithParam<Case> {};

TEST_P(WindowSumsCases, SixteenAtATimeEqualsOneAtATime) {
  const Case& c = GetParam();
  std::mt19937 random(7);
  std::vector<uint8_t> window(static_cast<size_t>(c.windowStride) * c.height + 16);
  std::vector<uint8_t> templ(static_cast<size_t>(c.templateStride) * c.height + 16);
  for (auto* bytes : {&window, &templ})
    for (uint8_t& b : *bytes) b = c.fill != 0 ? c.fill : static_cast<uint8_t>(random());
  const WindowSums want = windowSumsPlain(window.data(), c.windowStride, templ.data(), c.templateStride, c.width, c.height);
  const WindowSums got = windowSums(window.data(), c.windowStride, templ.data(), c.templateStride, c.width, c.height);
  EXPECT_EQ(got.sum, want.sum);
  EXPECT_EQ(got.sumSquares, want.sumSquares);
  EXPECT_EQ(got.sumProducts, want.sumProducts);
  if (c.fill != 0) {
    const uint64_t n = uint64_t(c.width) * c.height, v = c.fill;
    EXPECT_EQ(want, (WindowSums{n * v, n * v * v, n * v * v}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowSumsCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
