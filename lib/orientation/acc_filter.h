// The low-pass filter the older cameras' accelerometer series go through before their tilt is used:
// a 301-tap symmetric FIR kernel (Dolph–Chebyshev window, 60 dB side lobes) applied with the ends of
// the series extended by repetition.
#pragma once

#include <array>
#include <vector>

template <typename T>
struct kernelForAcc {
  static constexpr int kLength = 301;
  // The taps, computed once; they sum to 1.0001 as the camera maker's table does.
  static const std::array<T, kLength>& dFilterLL();
};

// y[i] = Σ_j x[clamp(i − (L−1)/2 + j)] · h[j]; y gets x's length. The kernel length must be odd.
void covFilter(const std::vector<double>& x, const std::vector<double>& h, std::vector<double>& y);
void lpfForAcc(const std::vector<double>& in, std::vector<double>& out);
// The acceleration low-pass; keeps no shared state, so three axes may run on three threads at once.
void filterForAcc(const std::vector<double>& in, std::vector<double>& out);
