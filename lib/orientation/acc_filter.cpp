// The accelerometer low-pass: the Dolph–Chebyshev kernel and the convolution with repeated ends.
#include "orientation/acc_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Chebyshev polynomial of the first kind, T_n(x), for any real x.
double chebyshevT(int n, double x) {
  if (std::fabs(x) <= 1.0) return std::cos(n * std::acos(x));
  const double sign = (x < 0 && (n % 2) == 1) ? -1.0 : 1.0;
  return sign * std::cosh(n * std::acosh(std::fabs(x)));
}

// The N-point Dolph–Chebyshev window with `attenuationDb` side lobes (N odd), scaled to `sum`.
template <typename T, size_t N>
std::array<T, N> dolphChebyshev(double attenuationDb, double sum) {
  static_assert(N % 2 == 1);
  constexpr int n = static_cast<int>(N);
  const int order = n - 1;
  const double x0 = std::cosh(std::acosh(std::pow(10.0, attenuationDb / 20.0)) / order);
  // The window is the inverse DFT of the Chebyshev polynomial sampled around the unit circle; for odd
  // N the samples are real and symmetric, so the transform is a cosine sum.
  std::vector<double> response(N);
  for (int k = 0; k < n; ++k) response[k] = chebyshevT(order, x0 * std::cos(std::numbers::pi * k / n));
  std::vector<double> half((N + 1) / 2);
  for (size_t m = 0; m < half.size(); ++m) {
    double acc = 0;
    for (int k = 0; k < n; ++k) acc += response[k] * std::cos(2.0 * std::numbers::pi * k * static_cast<double>(m) / n);
    half[m] = acc;
  }
  const int centre = order / 2;
  std::array<double, N> w{};
  for (int m = 0; m <= centre; ++m) w[centre + m] = w[centre - m] = half[m];
  double total = 0;
  for (double v : w) total += v;
  std::array<T, N> taps{};
  for (size_t i = 0; i < N; ++i) taps[i] = static_cast<T>(w[i] * sum / total);
  return taps;
}

}  // namespace

template <typename T>
const std::array<T, kernelForAcc<T>::kLength>& kernelForAcc<T>::dFilterLL() {
  static const std::array<T, kLength> taps = dolphChebyshev<T, kLength>(60.0, 1.0001);
  return taps;
}

template struct kernelForAcc<double>;

void covFilter(const std::vector<double>& x, const std::vector<double>& h, std::vector<double>& y) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t L = static_cast<int64_t>(h.size());
  y.assign(x.size(), 0.0);
  if (n == 0 || L == 0) return;
  const int64_t half = (L - 1) / 2;
  for (int64_t i = 0; i < n; ++i) {
    double acc = 0;
    for (int64_t j = 0; j < L; ++j) {
      const int64_t k = std::clamp<int64_t>(i - half + j, 0, n - 1);
      acc += x[static_cast<size_t>(k)] * h[static_cast<size_t>(j)];
    }
    y[static_cast<size_t>(i)] = acc;
  }
}

void lpfForAcc(const std::vector<double>& in, std::vector<double>& out) {
  const auto& taps = kernelForAcc<double>::dFilterLL();
  static const std::vector<double> kernel(taps.begin(), taps.end());
  covFilter(in, kernel, out);
}

void filterForAcc(const std::vector<double>& in, std::vector<double>& out) { lpfForAcc(in, out); }
