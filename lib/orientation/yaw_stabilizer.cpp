// Integrating the gyroscope into a world-fixed reference vector and turning it into heading angles.
#include "orientation/yaw_stabilizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "gltk/console.h"
#include "mp4/container.h"
#include "orientation/quaternion.h"

namespace {

using Gyro = AccelSensorStreamEmbed::Gyro;
using Gravity = AccelSensorStreamEmbed::TopBottomCorrection;
using Vec = std::array<double, 3>;
using Mat = std::array<std::array<double, 3>, 3>;

constexpr double kTwoPi = 2 * std::numbers::pi;
// A turn of d across the seam shows up as a jump of 2π − d, so this threshold recognises the seam
// for turns below π/3 between two samples.
constexpr double kWrapThreshold = 5.235987755982989;  // 5π/3: a jump this large is the ±π seam
constexpr double kCornerOmega = 0.6283185307179586;   // 2π × 0.1 Hz

double seconds(uint64_t later, uint64_t earlier) {
  // The unsigned difference is reinterpreted as signed, so a step back in time becomes a small
  // negative interval instead of a huge positive one.
  return static_cast<double>(static_cast<int64_t>(later - earlier)) / 1e9;
}

// p ← normalise(p + dt · (p × ω)): a world-fixed vector seen from a camera turning at ω.
void advance(Vec& p, const Gyro& g, double dt) {
  const double wx = g.x, wy = g.y, wz = g.z;
  const Vec c{p[1] * wz - p[2] * wy, p[2] * wx - p[0] * wz, p[0] * wy - p[1] * wx};
  Vec q{p[0] + dt * c[0], p[1] + dt * c[1], p[2] + dt * c[2]};
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  // A zero or non-finite result is dropped and p keeps its last direction, since one bad sample
  // would otherwise spoil every later step.
  if (n > 0 && std::isfinite(n)) p = {q[0] / n, q[1] / n, q[2] / n};
}

// The rotation that turns the gravity sample onto the vertical (or onto the nadir for a camera
// held upside down).
Mat levelling(const Gravity& g, double sigma) {
  const double gx = g.x, gy = g.y, gz = g.z;
  const double len = std::sqrt(gx * gx + gy * gy + gz * gz);
  GLTK2::Quaternion<double> q;  // identity
  if (len > 0) {
    const double nx = gx / len, ny = gy / len, nz = gz / len;
    // The axis is the unit gravity crossed with (0, 0, sigma), so it is horizontal. Gravity (0, 1,
    // 0) with sigma 1 gives axis (1, 0) and theta π/2, a quarter turn about x that carries y onto
    // z.
    const double kx = sigma * ny, ky = -sigma * nx;
    // Rounding can push the cosine slightly past 1, where acos would return NaN.
    const double theta = std::acos(std::clamp(sigma * nz, -1.0, 1.0));
    const double lk = std::sqrt(kx * kx + ky * ky);
    if (lk != 0) {
      const double s = std::sin(theta / 2);
      q = {kx / lk * s, ky / lk * s, 0, std::cos(theta / 2)};
    } else if (sigma * nz < 0) {
      // Exactly opposite the vertical: any half turn about a horizontal axis levels it.
      q = {0, 1, 0, 0};
    }
  }
  return q.toMatrix();
}

double yawOf(const Gravity& g, const Vec& p, double sigma) {
  const Mat R = levelling(g, sigma);
  const double r0 = R[0][0] * p[0] + R[0][1] * p[1] + R[0][2] * p[2];
  const double r1 = R[1][0] * p[0] + R[1][1] * p[1] + R[1][2] * p[2];
  return std::atan2(-r1, r0);
}

// Unwraps the heading and, in follow mode, high-passes it.
class YawTrack {
public:
  YawTrack(std::vector<float>& out, unsigned short rate, bool lockDir, double sigma)
      : out_(out), samplesPerRadian_((rate > 0 ? rate : 30) / kCornerOmega), lockDir_(lockDir), sigma_(sigma) {}

  void push(double a) {
    if (!started_) {
      a0_ = a;
      started_ = true;
    }
    // From 3.1 to -3.1 the jump is -6.2, so wrap_ grows by 2π and the unwrapped heading moves on
    // by only about 0.083.
    if (a - prev_ > kWrapThreshold) wrap_ -= kTwoPi;
    if (a - prev_ < -kWrapThreshold) wrap_ += kTwoPi;
    double j = a + wrap_ - a0_;
    if (!lockDir_) {
      // Subtracting the scaled running sum of past outputs makes a one-pole high-pass. At 30
      // samples per second the divisor is about 47.7, so a lasting step of 1 rad gives 1, then
      // 0.979, and fades towards 0.
      j -= sum_ / samplesPerRadian_;
      sum_ += j;
      prev_ = a;
    }
    out_.push_back(static_cast<float>(j * sigma_));
  }

private:
  std::vector<float>& out_;
  double samplesPerRadian_;
  bool lockDir_;
  double sigma_;
  bool started_ = false;
  double a0_ = 0, prev_ = 0, wrap_ = 0, sum_ = 0;
};

}  // namespace

bool YawStabilizer::init(const MP4::Container& container, VideoStabilizationMode::MODE yaw, int frameRateClass,
                         bool reversed) {
  // Clearing comes before any return, so acquire_yaw gives 0 after OFF or missing streams rather
  // than angles of an earlier movie.
  angles_.clear();
  rate = 30;
  fps = 30;
  if (yaw == VideoStabilizationMode::OFF) return true;

  std::vector<Gyro> gyro;
  std::vector<Gravity> gravity;
  std::vector<unsigned long long> frameTimes;
  unsigned short gyroRate = 0, gravityRate = 0, frameRate = 0;
  AccelSensorStreamEmbed::loadM29_RDTB(container, gyro, gyroRate);
  AccelSensorStreamEmbed::loadM30_RDTD_with_RDTG(container, gravity, gravityRate);
  AccelSensorStreamEmbed::loadM30_RDTG(container, frameTimes, frameRate);
  // A stream that states no rate keeps the default, so the follow filter's corner stays defined.
  if (gravityRate > 0) rate = gravityRate;
  if (gyro.empty() || gravity.empty()) {
    GLTK::Console::out(L"No metadata for yaw-stabilizer.\n");
    return false;
  }
  const bool lockDir = yaw == VideoStabilizationMode::LOCK_DIR;
  // The frame times only select the method here; their values are not passed on.
  if (frameTimes.empty()) {
    generate_by_rdtd(gyro, rate, gravity, lockDir, reversed, Config::kLookBack);
  } else {
    generate(gyro, rate, gravity, lockDir, reversed);
  }
  fps = static_cast<float>(frameRateClass);
  return true;
}

void YawStabilizer::generate(const std::vector<Gyro>& gyro, unsigned short sampleRate,
                             const std::vector<Gravity>& gravity, bool lockDir, bool reversed) {
  if (gyro.empty() || gravity.empty()) return;
  const double sigma = reversed ? -1.0 : 1.0;
  YawTrack track(angles_, sampleRate, lockDir, sigma);
  Vec p{0, 1, 0};
  // The first gyroscope sample only supplies the starting time; its rate is not integrated.
  uint64_t previous = gyro.front().t;
  size_t next = 0;
  for (size_t i = 1; i < gyro.size() && next < gravity.size(); ++i) {
    advance(p, gyro[i], seconds(gyro[i].t, previous));
    previous = gyro[i].t;
    // At most one angle is emitted per gyroscope step. Gravity samples later than the last
    // gyroscope sample get none, and acquire_yaw then holds the final angle.
    if (gyro[i].t >= gravity[next].t) {
      track.push(yawOf(gravity[next], p, sigma));
      ++next;
    }
  }
}

void YawStabilizer::generate_by_rdtd(const std::vector<Gyro>& gyro, unsigned short sampleRate,
                                     const std::vector<Gravity>& gravity, bool lockDir, bool reversed,
                                     int lookBack, bool levelledStart) {
  if (gyro.empty() || gravity.empty()) return;
  const double sigma = reversed ? -1.0 : 1.0;
  YawTrack track(angles_, sampleRate, lockDir, sigma);
  Vec p{0, 1, 0};
  if (levelledStart) {
    const Mat R1 = levelling(gravity.front(), sigma);
    // The second column of R1 is the image of (0, 1, 0), the unlevelled starting vector.
    p = {R1[0][1], R1[1][1], R1[2][1]};
  }
  track.push(yawOf(gravity.front(), p, sigma));
  const int64_t count = static_cast<int64_t>(gyro.size());
  int64_t e = 0;
  for (size_t k = 1; k < gravity.size(); ++k) {
    const uint64_t t = gravity[k].t;
    int64_t i = e;
    while (i < count - 1 && gyro[static_cast<size_t>(i)].t <= t) ++i;
    // e is one past the sample used, and the next search resumes from it. With lookBack 6 and i =
    // 20, e is 14 and gyro[13] is applied; near the start the clamp selects gyro[0].
    e = std::clamp<int64_t>(i - lookBack, 1, count);
    advance(p, gyro[static_cast<size_t>(e - 1)], seconds(t, gravity[k - 1].t));
    track.push(yawOf(gravity[k], p, sigma));
  }
}

float YawStabilizer::acquire_yaw(int frame) const {
  if (angles_.empty()) return 0;
  if (frame <= 0) return angles_.front();
  const float position = static_cast<float>(rate) * static_cast<float>(frame) / fps;
  // The negated test also catches NaN, so the cast below only sees a position inside the list.
  // Fractions are cut off: frame 3 at rate 30 and fps 60 gives 1.5, hence index 1.
  if (!(position < static_cast<float>(angles_.size() - 1))) return angles_.back();
  return angles_[static_cast<size_t>(position)];
}
