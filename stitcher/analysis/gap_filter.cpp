// Gap filter kernels and whole-array filtering.
#include "stitcher/analysis/gap_filter.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// First half of the 301-tap kernel, end tap first, centre tap (index 150) last; the second half
// mirrors it. Designed as a linear-phase weighted least-squares low-pass (pass band 0 … 0.0006,
// stop band 0.0118 … 0.5 cycles per frame, pass band weighted 50:1) with three rounds of Lawson
// reweighting towards equal ripple, under two constraints: unit sum, and the camera's own centre tap
// 0.012941838186242888. The camera's end taps (0.000136, −6.8e-6, −9.9e-5, −1.5e-4) are not held as
// well: with them fixed too, the best such design leaks −53 dB into the stop band instead of −60 dB,
// and its largest tap is no longer the centre one.
constexpr double kHalf30[151] = {
    -0.00031373012146912335,
    -0.00011943053250387442,
    -7.4438351095780671e-05,
    -0.0001192841863605896,
    -0.00012992896171369039,
    -0.0001321141834830567,
    -0.00015181384831144861,
    -0.00016706138625249953,
    -0.00018001288308692003,
    -0.00019806440889174457,
    -0.00021499862969621899,
    -0.00023236930189622263,
    -0.00025162969448173889,
    -0.00027073657917389682,
    -0.0002907778568948998,
    -0.00031185387265811364,
    -0.0003329978398595321,
    -0.00035522453046811926,
    -0.00037793340867516565,
    -0.00040101564066102028,
    -0.00042485139971688818,
    -0.00044906872738229372,
    -0.00047354809284595457,
    -0.000498664532011006,
    -0.00052383957388146688,
    -0.00054933352214972552,
    -0.00057504223215646387,
    -0.0006007556757316975,
    -0.00062647154438300826,
    -0.00065224627655644841,
    -0.00067767016602238812,
    -0.00070298030896446618,
    -0.00072789409319884489,
    -0.00075235057154271641,
    -0.00077623820490064675,
    -0.00079952966743299548,
    -0.00082194671849743044,
    -0.00084357246610961944,
    -0.0008640818122003089,
    -0.00088354127012113775,
    -0.00090170246692881234,
    -0.00091847648256895332,
    -0.00093367610194490644,
    -0.00094732250015924888,
    -0.00095905652771902919,
    -0.00096893441117595262,
    -0.00097667646651797497,
    -0.00098224795371169285,
    -0.00098540581892630173,
    -0.00098612500254609118,
    -0.00098410243118701225,
    -0.00097936267064872634,
    -0.0009716105105843706,
    -0.00096084710127760081,
    -0.00094678788007656624,
    -0.00092941044617545832,
    -0.00090845510127179495,
    -0.00088393428006264794,
    -0.0008555421018992585,
    -0.00082332368626526103,
    -0.00078699092203909611,
    -0.00074653384707719568,
    -0.00070174478857665203,
    -0.00065261645906736047,
    -0.00059888628514681824,
    -0.00054061767220401529,
    -0.00047755972919092418,
    -0.00040973223932550543,
    -0.00033695131773095872,
    -0.00025926976858683937,
    -0.0001764441581144868,
    -8.857830112194703e-05,
    4.5309090598248856e-06,
    0.00010280902120350728,
    0.0002064281176272231,
    0.00031525040320359122,
    0.00042945893357216968,
    0.00054894641152238564,
    0.00067383792656944361,
    0.00080396559521014248,
    0.00093947041170234537,
    0.001080193372651049,
    0.001226210865241769,
    0.0013773436812910518,
    0.0015337005289577789,
    0.0016950207414795177,
    0.0018613794494388278,
    0.0020325586303877236,
    0.0022085759251865588,
    0.0023891618908865046,
    0.0025743796330525938,
    0.0027638968747872297,
    0.0029577174944292904,
    0.0031555697202631204,
    0.0033573915972014488,
    0.0035628741597695415,
    0.0037719744910015111,
    0.0039843196065747523,
    0.0041998620907549248,
    0.0044182442551014651,
    0.0046393692393107309,
    0.0048628663912034858,
    0.0050886077593741592,
    0.0053161958467899343,
    0.0055455500841220381,
    0.0057762114429494573,
    0.0060080652670148399,
    0.006240702611700592,
    0.0064739107853458051,
    0.0067073125833789502,
    0.0069407808857956874,
    0.0071737561831835672,
    0.0074061548804700613,
    0.0076375408349586317,
    0.0078676735319427541,
    0.0080961562774550279,
    0.0083227786626767532,
    0.008547062518370268,
    0.0087689328918214623,
    0.0089877995458402908,
    0.0092035336712880788,
    0.0094157896334840334,
    0.0096242018495420068,
    0.0098284305770988747,
    0.010028419313485337,
    0.010223454330116609,
    0.010413611303571798,
    0.010598482763576094,
    0.010777632502092517,
    0.010951009600175086,
    0.011118353511583521,
    0.011278985425088657,
    0.011433357515715925,
    0.01158064093736055,
    0.011720666178746108,
    0.01185376450234793,
    0.011978942108375914,
    0.01209631187652372,
    0.012206442825880693,
    0.012307262791774715,
    0.012400782261523417,
    0.012486338446640792,
    0.012560416781813648,
    0.012629731609475026,
    0.012690485064101871,
    0.012731759154978362,
    0.012778818209835899,
    0.012822621490544949,
    0.012803659175777174,
    0.012830643035796518,
    0.012941838186242888,
};

// The Dolph–Chebyshev window of length n and the given side-lobe attenuation, from its definition
// as the inverse transform of a Chebyshev polynomial sampled on the unit circle (n odd).
std::vector<double> chebyshevWindow(int n, double attenuationDb) {
  const double pi = 3.14159265358979323846;
  const double ratio = std::pow(10.0, attenuationDb / 20.0);
  const int order = n - 1;
  const double x0 = std::cosh(std::acosh(ratio) / order);
  auto chebyshev = [order](double x) {
    if (std::abs(x) <= 1.0) return std::cos(order * std::acos(x));
    const double v = std::cosh(order * std::acosh(std::abs(x)));
    return (x < 0 && order % 2 == 1) ? -v : v;
  };
  const int half = (n - 1) / 2;
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 1; k <= half; ++k) s += chebyshev(x0 * std::cos(pi * k / n)) * std::cos(2.0 * pi * k * (i - half) / n);
    w[static_cast<size_t>(i)] = ratio + 2.0 * s;
  }
  return w;
}

}  // namespace

void kernelForDuridez30(std::vector<double>& kernel) {
  kernel.assign(301, 0.0);
  for (size_t i = 0; i < 151; ++i) {
    kernel[i] = kHalf30[i];
    kernel[300 - i] = kHalf30[i];
  }
}

void kernelForDuridez(std::vector<double>& kernel) {
  // Computed once: the window's sum needs the whole table.
  static const std::vector<double> taps = [] {
    std::vector<double> w = chebyshevWindow(71, 60.0);
    double sum = 0;
    for (double v : w) sum += v;
    for (double& v : w) v /= sum;
    return w;
  }();
  kernel = taps;
}

template <class T>
void covFilter(const std::vector<T>& input, const std::vector<T>& kernel, std::vector<T>& output) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(kernel.size());
  std::vector<T> result(input.size(), T{});
  if (n > 0) {
    const std::ptrdiff_t half = (length - 1) / 2;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      T sum{};
      for (std::ptrdiff_t j = 0; j < length; ++j) {
        std::ptrdiff_t at = i - half + j;
        at = at < 0 ? 0 : (at >= n ? n - 1 : at);
        sum += input[static_cast<size_t>(at)] * kernel[static_cast<size_t>(j)];
      }
      result[static_cast<size_t>(i)] = sum;
    }
  }
  output = std::move(result);  // input and output may be the same vector
}

template void covFilter<double>(const std::vector<double>&, const std::vector<double>&, std::vector<double>&);
template void covFilter<float>(const std::vector<float>&, const std::vector<float>&, std::vector<float>&);

void lpfForDuridez(const std::vector<double>& input, std::vector<double>& output) {
  std::vector<double> kernel;
  kernelForDuridez(kernel);
  covFilter<double>(input, kernel, output);
}

void lpfForDuridez30(const std::vector<double>& input, std::vector<double>& output) {
  std::vector<double> kernel;
  kernelForDuridez30(kernel);
  covFilter<double>(input, kernel, output);
}

void filterForGap(const std::vector<double>& input, std::vector<double>& output) { lpfForDuridez(input, output); }

void filterForGap30(const std::vector<double>& input, std::vector<double>& output) { lpfForDuridez30(input, output); }
