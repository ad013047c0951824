// The temporal low-pass filters for the seam gaps: the two kernels (one for sources at about 30
// frames per second, one for about 15) and whole-array filtering with them. Both kernels are odd
// and symmetric, so the filter is linear-phase with a delay of exactly half its length, and both
// cut at about 0.16 Hz whatever the frame rate.
#pragma once

#include <vector>

// 301 taps: flat to 0.0006 cycles per frame, −3 dB near 0.0053, −60 dB and below from 0.0118 on.
void kernelForDuridez30(std::vector<double>& kernel);
// 71 taps: the Dolph–Chebyshev window of 60 dB side lobes, scaled to unit sum.
void kernelForDuridez(std::vector<double>& kernel);

// output[i] = Σ_j input[clamp(i − (L−1)/2 + j, 0, n−1)] · kernel[j]: a centred convolution that
// repeats the first and last values past the ends. output gets input's length.
template <class T>
void covFilter(const std::vector<T>& input, const std::vector<T>& kernel, std::vector<T>& output);

void lpfForDuridez(const std::vector<double>& input, std::vector<double>& output);
void lpfForDuridez30(const std::vector<double>& input, std::vector<double>& output);
void filterForGap(const std::vector<double>& input, std::vector<double>& output);
void filterForGap30(const std::vector<double>& input, std::vector<double>& output);
