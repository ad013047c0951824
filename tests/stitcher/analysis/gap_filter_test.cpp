// The two gap filter kernels (shape and frequency response) and whole-array filtering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "stitcher/analysis/gap_filter.h"

namespace {

// Response in dB at `f` cycles per frame of a symmetric odd kernel (zero phase about its centre).
double responseDb(const std::vector<double>& h, double f) {
  const size_t m = (h.size() - 1) / 2;
  double a = h[m];
  for (size_t k = 1; k <= m; ++k) a += 2.0 * h[m + k] * std::cos(2.0 * M_PI * f * static_cast<double>(k));
  return 20.0 * std::log10(std::abs(a) + 1e-300);
}

double minus3dB(const std::vector<double>& h) {
  for (double f = 0; f < 0.1; f += 1e-5)
    if (responseDb(h, f) < -3.0103) return f;
  return -1;
}

// The highest frequency up to 0.5 at which the response is still above `db`.
double lastAbove(const std::vector<double>& h, double db) {
  for (double f = 0.5; f > 0; f -= 1e-5)
    if (responseDb(h, f) > db) return f;
  return 0;
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

TEST(GapFilter, KernelsAreOddSymmetricAndSumToOne) {
  std::vector<double> k30, k15;
  kernelForDuridez30(k30);
  kernelForDuridez(k15);
  ASSERT_EQ(k30.size(), 301u);
  ASSERT_EQ(k15.size(), 71u);
  for (const auto* k : {&k30, &k15}) {
    for (size_t i = 0; i < k->size(); ++i) EXPECT_EQ((*k)[i], (*k)[k->size() - 1 - i]) << i;
    EXPECT_NEAR(sum(*k), 1.0, 1e-12);
  }
  // The 30 Hz centre tap is the camera's own value; the 15 Hz one follows from the window rule, which
  // the camera's stored taps match to 1.1e-4 relative. Each centre tap is its kernel's peak.
  EXPECT_EQ(k30[150], 0.012941838186242888);
  EXPECT_NEAR(k15[35] / 0.0297464025277169, 1.0, 1.1e-4);
  for (const auto* k : {&k30, &k15}) EXPECT_EQ(*std::max_element(k->begin(), k->end()), (*k)[k->size() / 2]);
}

TEST(GapFilter, FifteenHertzKernelIsTheChebyshevWindow) {
  std::vector<double> k;
  kernelForDuridez(k);
  // The camera's stored taps agree with the window rule to 1.1e-4 relative.
  const double stored[] = {0.000754820452491311, 0.000618134370309807, 0.000860387219010759, 0.00115589693126106};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(k[static_cast<size_t>(i)] / stored[i], 1.0, 1.1e-4) << i;
  EXPECT_NEAR(minus3dB(k), 0.0103, 0.0002);
  // First null near 0.0345; every side lobe beyond at −60 dB.
  double deepest = 0;
  for (double f = 0.034; f <= 0.035; f += 1e-5) deepest = std::min(deepest, responseDb(k, f));
  EXPECT_LT(deepest, -70);
  for (double f = 0.036; f <= 0.5; f += 0.0005) EXPECT_LT(responseDb(k, f), -59.9) << f;
}

TEST(GapFilter, ThirtyHertzKernelResponse) {
  std::vector<double> k;
  kernelForDuridez30(k);
  for (double f = 0; f <= 0.0006; f += 0.00005) EXPECT_NEAR(std::pow(10.0, responseDb(k, f) / 20.0), 1.0, 2e-5) << f;
  EXPECT_NEAR(minus3dB(k), 0.0053, 0.0002);
  EXPECT_LE(lastAbove(k, -60.0), 0.0118);
  // Both kernels cut at about the same 0.16 Hz: 0.0053 × 30 and 0.0103 × 15.
  std::vector<double> k15;
  kernelForDuridez(k15);
  EXPECT_NEAR(minus3dB(k) * 30, minus3dB(k15) * 15, 0.01);
}

TEST(GapFilter, WholeArrayFilterKeepsConstantsAndRepeatsEnds) {
  std::vector<double> k;
  kernelForDuridez(k);
  const std::vector<double> constant(50, 3.25);
  std::vector<double> out;
  covFilter<double>(constant, k, out);
  ASSERT_EQ(out.size(), 50u);
  for (double v : out) EXPECT_NEAR(v, 3.25, 1e-12);

  // A three-tap kernel shows the end handling exactly: ends repeat the first and last values.
  const std::vector<double> three = {0.25, 0.5, 0.25};
  covFilter<double>({0, 4, 8}, three, out);
  EXPECT_EQ(out, (std::vector<double>{1, 4, 7}));
  covFilter<double>({}, three, out);
  EXPECT_TRUE(out.empty());
  // Filtering in place is allowed.
  std::vector<double> inPlace = {0, 4, 8};
  covFilter<double>(inPlace, three, inPlace);
  EXPECT_EQ(inPlace, (std::vector<double>{1, 4, 7}));

  // The named filters use their kernels: a step comes out centred on the step.
  std::vector<double> step(600, 0.0);
  for (size_t i = 300; i < step.size(); ++i) step[i] = 1.0;
  std::vector<double> a, b;
  filterForGap(step, a);
  filterForGap30(step, b);
  EXPECT_NEAR(a[299] + a[300], 1.0, 0.02);
  EXPECT_NEAR(b[299] + b[300], 1.0, 0.02);
  EXPECT_NEAR(a.front(), 0.0, 1e-12);
  EXPECT_NEAR(b.back(), 1.0, 1e-12);
}
