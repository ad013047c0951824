// The runs of a blended cell row must agree with lens B's weight at every pixel, whatever the line:
// gentle or steep, rising or falling, flat, or not a number.
#include "stitcher/engine/cpu/blend_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Checks blendRuns against blendWeight, one pixel at a time. Each Line in the table becomes one
// side of a BlendRow, and blendRuns splits its pixel range at mixFrom and mixTo into an end run, a
// mixed run and another end run. The test then asks blendWeight for every pixel and expects the
// value its run promises. The rows of the table become separate named tests, so names must be
// unique and made of letters, digits or underscores.
struct Line {
  const char* name;
  double start, slope;
  int begin, end;
};

const Line kLines[] = {
    {"RisingAcrossTheRow", -0.3, 0.02, 0, 77},
    {"FallingAcrossTheRow", 1.2, -0.03, 0, 77},
    {"RisingWithinOnePixel", -40.0, 100.0, 0, 49},
    {"FallingWithinOnePixel", 30.0, -80.0, 3, 49},
    {"NearlyFlatAtTheRoundingEdge", 0.5 / 255.0 - 1e-9, 1e-12, 0, 64},
    {"NearlyFlatBelowWhole", 254.5 / 255.0 - 1e-7, 1e-9, 0, 64},
    {"FlatNothing", -0.1, 0.0, 0, 40},
    {"FlatPartial", 0.5, 0.0, 0, 40},
    {"FlatWhole", 1.5, 0.0, 0, 40},
    {"AllPartial", 0.1, 0.001, 0, 300},
    {"NeverReachesTheRow", 5.0, 0.1, 10, 60},
    {"EmptyRun", 0.2, 0.01, 12, 12},
    {"HugeSlope", -1e6, 1e12, 0, 33},
    {"StartNotANumber", std::numeric_limits<double>::quiet_NaN(), 0.01, 0, 20},
    {"SlopeNotANumber", 0.5, std::numeric_limits<double>::quiet_NaN(), 0, 20},
    {"SlopeInfinite", 0.5, std::numeric_limits<double>::infinity(), 0, 20},
};

class BlendRunsAgree : public testing::TestWithParam<Line> {};

TEST_P(BlendRunsAgree, WithTheWeightOfEveryPixel) {
  const Line& line = GetParam();
  for (int side = 0; side < 2; ++side) {
    BlendRow row{};
    row.start[side] = line.start;
    row.slope[side] = line.slope;
    row.start[1 - side] = 0.0;
    row.slope[1 - side] = 0.0;
    const BlendRuns runs = blendRuns(row, side, line.begin, line.end);
    EXPECT_EQ(runs.begin, line.begin);
    EXPECT_EQ(runs.end, line.end);
    // These stop the test on failure because the loop below sorts pixels by the two bounds. For
    // EmptyRun they force mixFrom = mixTo = 12, and the loop has no pixel.
    ASSERT_LE(line.begin, runs.mixFrom);
    ASSERT_LE(runs.mixFrom, runs.mixTo);
    ASSERT_LE(runs.mixTo, line.end);
    for (int k = line.begin; k < line.end; ++k) {
      const int w = blendWeight(row, side, k);
      SCOPED_TRACE("side " + std::to_string(side) + ", pixel " + std::to_string(k) + ", weight " + std::to_string(w));
      // The rising flag says which end comes first: 0, mixed, 255 when set, and 255, mixed, 0 when
      // not.
      if (k < runs.mixFrom) {
        EXPECT_EQ(w, runs.rising ? 0 : 255);
      } else if (k < runs.mixTo) {
        EXPECT_GT(w, 0);
        EXPECT_LT(w, 255);
      } else {
        EXPECT_EQ(w, runs.rising ? 255 : 0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, BlendRunsAgree, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<Line>& p) { return std::string(p.param.name); });

}  // namespace
