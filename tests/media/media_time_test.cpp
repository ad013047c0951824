// Media time arithmetic on hostile time stamps: sums and differences that leave the 64-bit range saturate
// to an infinity instead of overflowing, conversions that cannot be represented give no time, and exact
// results are kept exactly up to the very limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>

#include "media/media_time.h"
#include "tests/support/param_name.h"

namespace {

constexpr int64_t kMax = INT64_MAX;

struct Sum {
  const char* what;
  MediaTime a;
  MediaTime b;
  bool subtract;
  int64_t value;  // expected, when numeric
  int32_t timescale;
  uint32_t infinity;  // kPositiveInfinity, kNegativeInfinity, or 0 for a numeric result
  friend void PrintTo(const Sum& s, std::ostream* os) { *os << s.what; }
};

class MediaTimeSum : public testing::TestWithParam<Sum> {};

TEST_P(MediaTimeSum, IsExactOrSaturates) {
  const Sum& c = GetParam();
  const MediaTime r = c.subtract ? c.a - c.b : c.a + c.b;
  ASSERT_TRUE(r.isValid()) << c.what;
  EXPECT_EQ(r.flags & (MediaTime::kPositiveInfinity | MediaTime::kNegativeInfinity), c.infinity) << c.what;
  if (c.infinity == 0) {
    EXPECT_TRUE(r.isNumeric()) << c.what;
    EXPECT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(r.timescale, c.timescale) << c.what;
  } else {
    EXPECT_FALSE(r.isNumeric()) << c.what;
    EXPECT_TRUE(std::isinf(r.seconds())) << c.what;
    EXPECT_EQ(r.seconds() > 0, c.infinity == MediaTime::kPositiveInfinity) << c.what;
    // The saturated value is never FFmpeg's "no time stamp".
    EXPECT_NE(r.value, INT64_MIN) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    NearTheLimits, MediaTimeSum,
    testing::Values(
        Sum{"largest sum that fits", MediaTime::make(kMax - 5, 1), MediaTime::make(5, 1), false, kMax, 1, 0},
        Sum{"one past the largest", MediaTime::make(kMax, 1), MediaTime::make(1, 1), false, 0, 1,
            MediaTime::kPositiveInfinity},
        Sum{"max minus min", MediaTime::make(kMax, 1000), MediaTime::make(INT64_MIN, 1000), true, 0, 1000,
            MediaTime::kPositiveInfinity},
        Sum{"min minus one", MediaTime::make(INT64_MIN, 1), MediaTime::make(1, 1), true, 0, 1,
            MediaTime::kNegativeInfinity},
        Sum{"two large negatives", MediaTime::make(-kMax, 48000), MediaTime::make(-kMax, 48000), false, 0, 48000,
            MediaTime::kNegativeInfinity},
        Sum{"max minus max", MediaTime::make(kMax, 600), MediaTime::make(kMax, 600), true, 0, 600, 0},
        // A common timescale multiplies the value: 600 → 90000 is ×150, far past 64 bits.
        Sum{"rescaled past the range", MediaTime::make(kMax / 2, 600), MediaTime::make(0, 90000), false, 0, 90000,
            MediaTime::kPositiveInfinity},
        Sum{"rescaled negative past the range", MediaTime::make(0, 90000), MediaTime::make(kMax / 100, 600), true,
            0, 90000, MediaTime::kNegativeInfinity},
        Sum{"rescaled within the range", MediaTime::make(kMax / 150, 600), MediaTime::make(1, 90000), false,
            (kMax / 150) * 150 + 1, 90000, 0},
        // No common timescale fits 32 bits: 90 kHz, rounded to the nearest tick, halves away from zero.
        Sum{"rounded half up", MediaTime::make(1, 180000), MediaTime::make(0, 65537), false, 1, 90000, 0},
        Sum{"rounded half down", MediaTime::make(-1, 180000), MediaTime::make(0, 65537), false, -1, 90000, 0},
        Sum{"ordinary", MediaTime::make(1, 3), MediaTime::make(1, 2), false, 5, 6, 0}),
    [](const testing::TestParamInfo<Sum>& p) { return testsupport::paramName(p.param.what); });

TEST(MediaTime, RangeEndSaturatesAndComparesAfterEveryNumericTime) {
  const MediaTimeRange range = MediaTimeRange::make(MediaTime::make(kMax - 10, 1000), MediaTime::make(kMax, 1000));
  ASSERT_TRUE(range.isValid());
  const MediaTime end = range.end();
  EXPECT_TRUE(end.flags & MediaTime::kPositiveInfinity);
  EXPECT_LT(MediaTime::make(kMax - 1, 1000), end);
  EXPECT_LT(range.start, end);
}

TEST(MediaTime, ConversionsThatCannotBeRepresentedGiveNoTime) {
  EXPECT_FALSE(MediaTime::withSeconds(1e300).isValid());
  EXPECT_FALSE(MediaTime::withSeconds(-1e17, 600).isValid());    // 6e19 ticks
  EXPECT_FALSE(MediaTime::withSeconds(9.3e18, 1).isValid());     // just past 2^63
  EXPECT_EQ(MediaTime::withSeconds(-9.2e18, 1).value, -9200000000000000000);
  EXPECT_EQ(MediaTime::withSeconds(1.5, 600).value, 900);
  // A base that is not 1/n goes through 90 kHz; a tick count that does not fit there is no time.
  EXPECT_FALSE(MediaTime::fromAV(kMax, AVRational{1001, 30000}).isValid());
  EXPECT_FALSE(MediaTime::fromAV(INT64_MIN + 1, AVRational{1001, 30000}).isValid());
  const MediaTime t = MediaTime::fromAV(30, AVRational{1001, 30000});
  EXPECT_EQ(t.value, 90090);
  EXPECT_EQ(t.timescale, 90000);
}

}  // namespace
