// Choosing the fastest of equivalent ways by timing them in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stitcher/engine/cpu/fastest_choice.h"

namespace {

// Runs the trials with the time of each way given, and returns the ways in the order they were asked for.
std::vector<int> runTrials(FastestChoice& choice, const std::vector<double>& secondsOf, int runs) {
  std::vector<int> asked;
  for (int r = 0; r < runs; ++r) {
    const int way = choice.next();
    asked.push_back(way);
    choice.record(secondsOf[static_cast<size_t>(way)]);
  }
  return asked;
}

TEST(FastestChoice, TriesEachWayInTurnAfterAnUntimedFirstRunThenKeepsTheFastest) {
  FastestChoice choice(3, 2);
  EXPECT_FALSE(choice.settled());
  const std::vector<int> asked = runTrials(choice, {0.030, 0.010, 0.020}, 7);
  EXPECT_EQ(asked, (std::vector<int>{0, 0, 1, 2, 0, 1, 2}));
  EXPECT_TRUE(choice.settled());
  EXPECT_EQ(choice.next(), 1);
  choice.record(0.001);  // later runs change nothing
  EXPECT_EQ(choice.next(), 1);
}

TEST(FastestChoice, KeepsTheLeastRunOfEachWaySoThatOneDisturbedRunDoesNotDecide) {
  FastestChoice choice(2, 3);
  // Way 0 takes 10 ms but one of its runs was disturbed; way 1 always takes 12 ms. By the mean way 0
  // would lose (23 ms), by its least run it wins.
  const double times[] = {9.0 /* untimed */, 0.010, 0.012, 0.050, 0.012, 0.010, 0.012};
  for (const double t : times) choice.record(t);
  ASSERT_TRUE(choice.settled());
  EXPECT_EQ(choice.next(), 0);
}

TEST(FastestChoice, IgnoresTimesThatAreNotTimes) {
  FastestChoice choice(2, 1);
  choice.record(0.0);                                        // untimed first run
  choice.record(std::numeric_limits<double>::quiet_NaN());  // way 0
  choice.record(0.5);                                        // way 1
  ASSERT_TRUE(choice.settled());
  EXPECT_EQ(choice.next(), 1);

  FastestChoice broken(2, 1);
  for (const double t : {0.0, -1.0, std::numeric_limits<double>::infinity()}) broken.record(t);
  ASSERT_TRUE(broken.settled());
  EXPECT_EQ(broken.next(), 0);  // no time known: the first way
}

TEST(FastestChoice, OneWayIsSettledFromTheStart) {
  FastestChoice choice(1);
  EXPECT_TRUE(choice.settled());
  EXPECT_EQ(choice.next(), 0);
}

}  // namespace
