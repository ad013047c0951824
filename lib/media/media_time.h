// Rational media time and time ranges in the platform's form (value, timescale, flags, epoch), shared by
// the reader, the writer and the transcoder. Times convert to and from FFmpeg's rational time bases.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct MediaTime {
  // Flag bits as the platform defines them; only kValid decides anything here.
  static constexpr uint32_t kValid = 1u << 0;
  static constexpr uint32_t kHasBeenRounded = 1u << 1;
  static constexpr uint32_t kPositiveInfinity = 1u << 2;
  static constexpr uint32_t kNegativeInfinity = 1u << 3;
  static constexpr uint32_t kIndefinite = 1u << 4;

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;

  static constexpr MediaTime zero() { return MediaTime{0, 1, kValid, 0}; }
  static constexpr MediaTime invalid() { return MediaTime{}; }
  static constexpr MediaTime make(int64_t value, int32_t timescale) {
    return timescale > 0 ? MediaTime{value, timescale, kValid, 0} : MediaTime{};
  }
  // Rounds to the given timescale (600 is the platform's usual movie timescale).
  static MediaTime withSeconds(double seconds, int32_t timescale = 600);
  // A timestamp counted in `base`; a base that does not fit a 32-bit timescale is rescaled to 90 kHz.
  static MediaTime fromAV(int64_t ticks, AVRational base);

  bool isValid() const { return (flags & kValid) != 0 && timescale > 0; }
  bool isNumeric() const {
    return isValid() && (flags & (kPositiveInfinity | kNegativeInfinity | kIndefinite)) == 0;
  }
  // 0 for an invalid time, as the platform's conversion gives NaN only for indefinite ones.
  double seconds() const;
  // This time counted in `base`, rounded to the nearest tick.
  int64_t toAV(AVRational base) const;

  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  // Exact comparison of rational values; invalid times compare equal only to each other.
  friend int compare(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
  friend bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
};

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  // The invalid range stands for "the whole movie".
  static constexpr MediaTimeRange invalid() { return MediaTimeRange{}; }
  static constexpr MediaTimeRange make(MediaTime start, MediaTime duration) {
    return MediaTimeRange{start, duration};
  }
  bool isValid() const { return start.isValid() && duration.isValid() && duration.value >= 0; }
  MediaTime end() const { return start + duration; }
  friend bool operator==(const MediaTimeRange& a, const MediaTimeRange& b) {
    return a.start == b.start && a.duration == b.duration;
  }
};

// A picture size as the platform gives it: width and height as doubles.
struct MediaSize {
  double width = 0;
  double height = 0;
};
