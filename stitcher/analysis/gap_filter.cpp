// Gap filter kernels and whole-array filtering.
#include "stitcher/analysis/gap_filter.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// First half of the 301-tap kernel, end tap first, centre tap (index 150) last; the second half
// mirrors it. Designed as a linear-phase weighted least-squares low-pass (pass band 0 … 0.0006,
// stop band 0.0118 … 0.5 cycles per frame, pass band weighted 50:1) with three rounds of Lawson
// reweighting towards equal ripple, then scaled to unit sum.
constexpr double kHalf30[151] = {
    -0.00026563133964065903,
    -0.00010757537487834968,
    -0.00010640391492830084,
    -0.00011338567121144286,
    -0.00012432542866783379,
    -0.00013653832758970971,
    -0.0001500557987479847,
    -0.0001644939086154386,
    -0.00017981385142881417,
    -0.00019601642742954415,
    -0.00021296529811147557,
    -0.00023078022674945286,
    -0.00024927042969494196,
    -0.00026860934503493053,
    -0.00028855982797272659,
    -0.00030932815033452233,
    -0.00033063693409982953,
    -0.00035272729637616292,
    -0.00037527872438651599,
    -0.00039853682191577476,
    -0.00042218375747613858,
    -0.00044643420281471327,
    -0.00047098399269971254,
    -0.00049603271431025904,
    -0.00052124745366389494,
    -0.00054685838708782761,
    -0.00057249406477691679,
    -0.00059837376719132113,
    -0.0006241366958165454,
    -0.00064997605607209491,
    -0.00067552750465864103,
    -0.00070098180542078913,
    -0.0007259513662506076,
    -0.00075063731807926807,
    -0.00077462764084666941,
    -0.00079812408295109412,
    -0.00082068841216265955,
    -0.00084255171385892063,
    -0.00086324518685223942,
    -0.00088296719864901967,
    -0.00090129391932082927,
    -0.00091838176684235818,
    -0.00093381397003326218,
    -0.00094774818094217226,
    -0.00095973238561422927,
    -0.00096995373214412654,
    -0.0009779580806592652,
    -0.00098389025849309288,
    -0.00098733106167866449,
    -0.00098841238217180173,
    -0.00098670504461832709,
    -0.00098235170162957238,
    -0.00097491081236979139,
    -0.00096454822528479686,
    -0.00095079622729209504,
    -0.00093384470049518288,
    -0.00091322303634259702,
    -0.00088911471930048624,
    -0.00086105328799149325,
    -0.0008292499761982725,
    -0.00079323990739891333,
    -0.00075321112047199202,
    -0.00070873696859421141,
    -0.00066000894109100603,
    -0.0006065997568184575,
    -0.00054871096023208427,
    -0.00048594964739325083,
    -0.00041852147558308391,
    -0.00034600921191596398,
    -0.00026866067977912708,
    -0.00018610340183059583,
    -9.8557506973196915e-05,
    -5.662129061082821e-06,
    9.2314360890049206e-05,
    0.00019572895903143762,
    0.00030430686978142213,
    0.00041836846079830903,
    0.00053763217213867811,
    0.00066240643932927862,
    0.00079236728710116563,
    0.00092780897360264015,
    0.0010684050755069827,
    0.0012143991337646835,
    0.0013654805108248172,
    0.0015218598155274203,
    0.001683144716466817,
    0.0018496083683282815,
    0.0020208058470580479,
    0.0021969777179392685,
    0.0023776600141670735,
    0.0025630613848512257,
    0.0027527300177949991,
    0.002946823578379866,
    0.0031448679277264651,
    0.0033470083177154671,
    0.0035527564643778645,
    0.0037622220730910332,
    0.0039748906704413179,
    0.0041908685795017629,
    0.0044096221453828197,
    0.0046312354611747295,
    0.0048551412421353477,
    0.0050814233301224891,
    0.0053094995503447052,
    0.0055394174819447814,
    0.0057706096601417706,
    0.0060030785140327784,
    0.0062362590760077427,
    0.00647015762280349,
    0.0067041621042959699,
    0.0069382847669268626,
    0.0071719195096332632,
    0.0074050477794935354,
    0.0076370620393772749,
    0.007867952628395845,
    0.0080971038907693971,
    0.0083244838512869963,
    0.008549474367457708,
    0.0087720700839365191,
    0.0089916486793256492,
    0.0092081837293628167,
    0.0094210595825008174,
    0.0096302827684950874,
    0.00983522310986297,
    0.010035874229643742,
    0.010231652901296902,
    0.010422551041748444,
    0.010607969155469922,
    0.010787949789967603,
    0.010961887936243184,
    0.011129833497742572,
    0.011291207776350554,
    0.011446086006922481,
    0.011593893828126256,
    0.011734720615481533,
    0.011868028259938808,
    0.011993924344486118,
    0.012111885485149812,
    0.012222037381601427,
    0.012323899681835927,
    0.012417613774424397,
    0.012502712305699932,
    0.012579387954049084,
    0.012647178329136392,
    0.012706312563892404,
    0.012756352622344239,
    0.012797564188276917,
    0.012829546871568252,
    0.012852549634677133,
    0.012866249582489097,
    0.012870930252215638,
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
