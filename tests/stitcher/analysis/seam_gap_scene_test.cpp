// Seam gaps measured on strips rendered from the camsynth scene, whose near objects shift by a known
// amount per seam block: the two-level measurement of the gap workers must find those shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "stitcher/analysis/gap_processor_async.h"
#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/seam_strips.h"

namespace {

struct Measured {
  GapProcessorAsync::GapEntry entry;
  camsynth::SeamShifts shifts;
};

Measured measure(int width, int templateHeight, int searchHeight, const camsynth::SeamShifts& shifts,
                 const camsynth::Attitude& attitude, uint32_t seed = 1) {
  const camsynth::SeamScene scene(seed);
  const camsynth::SeamStrips strips = camsynth::renderSeamStrips(scene, camsynth::cameraToWorld(attitude), width,
                                                                 templateHeight, searchHeight, shifts);
  GLTK::Vector2i t, s;
  t.x = s.x = width;
  t.y = templateHeight;
  s.y = searchHeight;
  GapProcessorAsync::FrameInfo job(t, s);
  std::copy(strips.templatePixels.begin(), strips.templatePixels.end(), job.templatePixels);
  std::copy(strips.searchPixels.begin(), strips.searchPixels.end(), job.searchPixels);
  const auto smallT = camsynth::quarterStrip(strips.templatePixels, width, templateHeight);
  const auto smallS = camsynth::quarterStrip(strips.searchPixels, width, searchHeight);
  std::copy(smallT.begin(), smallT.end(), job.smallTemplatePixels);
  std::copy(smallS.begin(), smallS.end(), job.smallSearchPixels);
  job.frame = 17;
  GapProcessorAsync::ThreadContext context;
  Measured m;
  GapProcessorAsync::measure(context, job, m.entry);
  m.shifts = shifts;
  return m;
}

// The expected report: the shift of every measured block, the fixed offset for blocks 6 and 7,
// and the neighbour's measurement for blocks 5 and 8.
void expectShifts(const Measured& m, int width, const char* what) {
  EXPECT_EQ(m.entry.frame, 17);
  for (int b = 0; b < 14; ++b) {
    if (b == 6 || b == 7) {
      EXPECT_EQ(m.entry.x[b], 0.0) << what << " block " << b;
      EXPECT_NEAR(m.entry.y[b], width * 14.666666666666666 / 3584.0, 1e-9) << what << " block " << b;
      continue;
    }
    const int source = b == 5 ? 4 : (b == 8 ? 9 : b);
    EXPECT_EQ(m.entry.x[b], m.entry.x[source]);
    EXPECT_NEAR(m.entry.x[b], m.shifts[static_cast<size_t>(b)].x, 1.0) << what << " block " << b;
    EXPECT_NEAR(m.entry.y[b], m.shifts[static_cast<size_t>(b)].y, 1.0) << what << " block " << b;
  }
  if (testing::Test::HasFailure())
    for (int b = 0; b < 14; ++b)
      std::printf("block %2d measured (%g, %g) shift (%g, %g)\n", b, m.entry.x[b], m.entry.y[b],
                  m.shifts[static_cast<size_t>(b)].x, m.shifts[static_cast<size_t>(b)].y);
}

}  // namespace

TEST(SeamGapScene, NoShiftGivesZeroGaps) {
  const Measured m = measure(2048, 36, 72, camsynth::SeamShifts{}, camsynth::Attitude{});
  for (int b = 0; b < 14; ++b) {
    if (b == 6 || b == 7) continue;
    EXPECT_EQ(m.entry.x[b], 0.0) << b;
    EXPECT_EQ(m.entry.y[b], 0.0) << b;
  }
}

TEST(SeamGapScene, MeasuredGapsFollowTheParallaxOverTime) {
  const camsynth::ParallaxProfile parallax{4.0, 4.0, 3};
  for (double seconds : {0.0, 0.7, 1.9, 3.1}) {
    const Measured m = measure(2048, 36, 72, parallax.at(seconds, 2048), camsynth::Attitude{});
    expectShifts(m, 2048, "2048 wide");
  }
}

TEST(SeamGapScene, LargestShiftsWithinTheSearchLimit) {
  // ±8 along the seam is what the quarter-resolution pass reaches (its limit 2, times 4); across
  // the seam the limit is 21 rows at full resolution. The shifts swing from one extreme to the
  // other around the seam, as a near object passing close to the lenses would make them.
  const double along[14] = {-8, -6, -3, 0, 3, 0, 0, 0, 8, 8, 5, 1, -3, -6};
  const double across[14] = {16, 12, 6, 0, -6, 0, 0, 0, -12, -12, -4, 4, 10, 14};
  camsynth::SeamShifts shifts{};
  for (int b = 0; b < 14; ++b) shifts[static_cast<size_t>(b)] = {along[b], across[b]};
  shifts[5] = shifts[4];
  shifts[8] = shifts[9];
  shifts[6] = shifts[7] = camsynth::SeamShift{};
  expectShifts(measure(2048, 36, 72, shifts, camsynth::Attitude{}), 2048, "large shifts");
}

TEST(SeamGapScene, OtherWidthAndATurnedCamera) {
  // At 1920 the engine's strips are 1920 × 33 and 1920 × 67; a camera turned a little still has
  // texture along its seam band.
  const camsynth::ParallaxProfile parallax{3.0, 5.0, 9};
  camsynth::Attitude attitude;
  attitude.yaw = 4.0;
  attitude.roll = 3.0;
  expectShifts(measure(1920, 33, 67, parallax.at(1.3, 1920), attitude), 1920, "1920 wide");
}
