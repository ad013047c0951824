// The accelerometer low-pass: kernel values, gain and response, and the convolution's ends.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

#include "orientation/acc_filter.h"

namespace {

TEST(AccFilterKernel, MatchesTheCamerasTable) {
  const auto& h = kernelForAcc<double>::dFilterLL();
  ASSERT_EQ(h.size(), 301u);
  const struct {
    int tap;
    double value;
  } telling[] = {{0, 0.000550534627094975}, {1, 0.000105978865815273}, {2, 0.000116077417522535},
                 {3, 0.000126743016409336}, {149, 0.0069527510466207}, {150, 0.00695370241241445}};
  for (const auto& t : telling) EXPECT_NEAR(h[t.tap], t.value, t.value * 1.1e-4) << "tap " << t.tap;
  for (int k = 0; k < 301; ++k) EXPECT_EQ(h[k], h[300 - k]) << k;
  EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0001, 1e-12);
}

TEST(AccFilterKernel, AmplitudeResponse) {
  const auto& h = kernelForAcc<double>::dFilterLL();
  auto gain = [&h](double f) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < h.size(); ++k) sum += h[k] * std::polar(1.0, -2 * std::numbers::pi * f * static_cast<double>(k));
    return std::abs(sum);
  };
  EXPECT_NEAR(gain(0.0034), 0.5, 0.05);
  EXPECT_LT(20 * std::log10(gain(0.0075)), -35.0);
  for (double f = 0.01; f <= 0.5; f += 0.0037) EXPECT_LT(20 * std::log10(gain(f)), -58.0) << f;
}

TEST(CovFilter, ConstantSeriesKeepsTheKernelGain) {
  std::vector<double> in(50, 1000.0), out;
  filterForAcc(in, out);
  ASSERT_EQ(out.size(), in.size());
  for (double v : out) EXPECT_NEAR(v, 1000.1, 1e-9);
}

TEST(CovFilter, EndsRepeatTheFirstAndLastValue) {
  // A three-tap kernel shows the index arithmetic and the repeated ends directly.
  const std::vector<double> x{1, 2, 4, 8}, h{0.25, 0.5, 0.125};
  std::vector<double> y;
  covFilter(x, h, y);
  ASSERT_EQ(y.size(), 4u);
  EXPECT_DOUBLE_EQ(y[0], 1 * 0.25 + 1 * 0.5 + 2 * 0.125);
  EXPECT_DOUBLE_EQ(y[1], 1 * 0.25 + 2 * 0.5 + 4 * 0.125);  // not reversed: h[0] meets the earlier sample
  EXPECT_DOUBLE_EQ(y[3], 4 * 0.25 + 8 * 0.5 + 8 * 0.125);
  covFilter({}, h, y);
  EXPECT_TRUE(y.empty());
}

TEST(CovFilter, RemovesShakeKeepsSlowTilt) {
  // A shake at 0.05 cycles per sample is gone once the kernel has the whole window.
  std::vector<double> in(2000), out;
  for (size_t i = 0; i < in.size(); ++i) in[i] = 1000 * std::sin(2 * std::numbers::pi * 0.05 * static_cast<double>(i));
  filterForAcc(in, out);
  for (size_t i = 300; i < 1700; ++i) EXPECT_NEAR(out[i], 0.0, 1.5) << i;
}

}  // namespace
