// Arithmetic on rational media times, done in 128-bit integers so that no common timescale overflows.
#include "media/media_time.h"

#include <cmath>
#include <cstdint>
#include <numeric>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr int32_t kFallbackTimescale = 90000;
__extension__ typedef __int128 Wide;

// The smallest timescale both times can be written in exactly, or 90 kHz when that does not fit.
int32_t commonTimescale(int32_t a, int32_t b) {
  if (a == b) return a;
  const int64_t l = std::lcm(int64_t{a}, int64_t{b});
  return l <= INT32_MAX ? static_cast<int32_t>(l) : kFallbackTimescale;
}

// value × to / from, rounded to the nearest tick (halves away from zero). Exact in 128 bits: |value| < 2^63
// and both timescales < 2^31, so nothing here can overflow, whatever a file's time stamps say.
Wide rescale(int64_t value, int32_t from, int32_t to) {
  if (from == to) return value;
  const Wide scaled = static_cast<Wide>(value) * to;
  const Wide magnitude = (scaled < 0 ? -scaled : scaled) + from / 2;
  return scaled < 0 ? -(magnitude / from) : magnitude / from;
}

// A sum or difference of two times. One that leaves the 64-bit range (hostile time stamps near ±2^63)
// saturates to the infinity of its sign rather than wrapping.
MediaTime fromWide(Wide value, int32_t timescale) {
  constexpr Wide kMax = INT64_MAX;
  if (value > kMax) return MediaTime{INT64_MAX, timescale, MediaTime::kValid | MediaTime::kPositiveInfinity, 0};
  // -INT64_MAX, not INT64_MIN: that one is FFmpeg's "no time stamp".
  if (value < -kMax) return MediaTime{-INT64_MAX, timescale, MediaTime::kValid | MediaTime::kNegativeInfinity, 0};
  return MediaTime::make(static_cast<int64_t>(value), timescale);
}

}  // namespace

MediaTime MediaTime::withSeconds(double seconds, int32_t timescale) {
  if (!std::isfinite(seconds) || timescale <= 0) return invalid();
  const double ticks = std::round(seconds * timescale);
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(std::fabs(ticks) < 9223372036854775808.0)) return invalid();
  return make(static_cast<int64_t>(ticks), timescale);
}

MediaTime MediaTime::fromAV(int64_t ticks, AVRational base) {
  if (ticks == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return invalid();
  if (base.num == 1) return make(ticks, base.den);
  const int64_t rescaled = av_rescale_q(ticks, base, AVRational{1, kFallbackTimescale});
  // av_rescale_q answers a result past 64 bits with INT64_MIN, which is no time.
  return rescaled == INT64_MIN ? invalid() : make(rescaled, kFallbackTimescale);
}

double MediaTime::seconds() const {
  if (!isValid()) return 0.0;
  if (flags & kPositiveInfinity) return HUGE_VAL;
  if (flags & kNegativeInfinity) return -HUGE_VAL;
  if (flags & kIndefinite) return NAN;
  return static_cast<double>(value) / timescale;
}

int64_t MediaTime::toAV(AVRational base) const {
  if (!isValid()) return AV_NOPTS_VALUE;
  return av_rescale_q_rnd(value, AVRational{1, timescale}, base,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  const int32_t ts = commonTimescale(a.timescale, b.timescale);
  return fromWide(rescale(a.value, a.timescale, ts) - rescale(b.value, b.timescale, ts), ts);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  const int32_t ts = commonTimescale(a.timescale, b.timescale);
  return fromWide(rescale(a.value, a.timescale, ts) + rescale(b.value, b.timescale, ts), ts);
}

int compare(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) {
    if (a.isValid() == b.isValid()) return 0;
    return a.isValid() ? -1 : 1;  // the platform orders invalid times after valid ones
  }
  const Wide l = static_cast<Wide>(a.value) * b.timescale;
  const Wide r = static_cast<Wide>(b.value) * a.timescale;
  return l < r ? -1 : (l > r ? 1 : 0);
}
