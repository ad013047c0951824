// The yaw stabiliser on the sensor streams of a camsynth camera that turns quickly by 90° about the
// vertical: locked direction keeps the turn, follow mode lets it decay with its ~1.6 s time constant.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "mp4/container.h"
#include "orientation/quaternion.h"
#include "orientation/yaw_stabilizer.h"
#include "tests/orientation/sensor_fixture.h"
#include "tools/camsynth/sensor_streams.h"

namespace {

using Boxes = std::vector<std::pair<std::string, sensorfixture::Bytes>>;
constexpr double kHalfPi = std::numbers::pi / 2;

// Level, then a 90° turn between 1.0 s and 1.3 s (smooth start and stop), a little tilt throughout.
camsynth::Attitude turn(double t) {
  camsynth::Attitude a;
  a.roll = 4;
  a.pitch = -3;
  const double s = std::clamp((t - 1.0) / 0.3, 0.0, 1.0);
  a.yaw = 90.0 * (1 - std::cos(std::numbers::pi * s)) / 2;
  return a;
}

class YawOnCamsynthTurn : public testing::TestWithParam<camsynth::SensorByteOrder> {
protected:
  // The newer camera's boxes for an 8-second, 30 fps recording; without RDTG when asked.
  MP4::Container& movie(bool frameTimes) {
    const camsynth::SensorTiming timing{8.0, 30.0, 240};
    Boxes boxes;
    for (const auto& box : camsynth::newerSensorBoxes(turn, timing, GetParam())) {
      const std::string type(box.type.begin(), box.type.end());
      if (type == "RDTG" && !frameTimes) continue;
      boxes.emplace_back(type, box.payload);
    }
    container_ = std::make_unique<MP4::Container>();
    EXPECT_TRUE(container_->attach(sensorfixture::writeMovie(dir_, frameTimes ? "g.mov" : "d.mov", boxes)));
    return *container_;
  }
  testsupport::TempDir dir_;
  std::unique_ptr<MP4::Container> container_;
};

TEST_P(YawOnCamsynthTurn, LockedDirectionKeepsTheTurn) {
  for (bool frameTimes : {true, false}) {
    YawStabilizer yaw;
    MP4::Container& m = movie(frameTimes);
    testing::internal::CaptureStdout();
    const bool ok = yaw.init(m, VideoStabilizationMode::LOCK_DIR, 30, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << printed;
    // Without frame times each gravity step uses one gyroscope sample from 6 samples back: coarser.
    const double tolerance = frameTimes ? 0.01 : 0.06;
    EXPECT_EQ(yaw.rate, 30);
    EXPECT_EQ(yaw.fps, 30.0f);
    ASSERT_GE(yaw.angles().size(), 239u) << frameTimes;
    EXPECT_NEAR(yaw.acquire_yaw(0), 0.0f, 1e-6f);
    EXPECT_NEAR(yaw.acquire_yaw(25), 0.0f, 0.01f) << frameTimes;  // before the turn
    // Locked direction does not unwrap the heading: a turn across ±π comes out 2π away, the same rotation.
    for (int frame : {45, 90, 150, 235}) {
      const double turned = std::remainder(yaw.acquire_yaw(frame), 2 * std::numbers::pi);
      EXPECT_NEAR(std::fabs(turned), kHalfPi, tolerance) << frame << " " << frameTimes;
    }
    EXPECT_EQ(yaw.acquire_yaw(100000), yaw.angles().back());
  }
}

TEST_P(YawOnCamsynthTurn, FollowModeDecaysWithTheCornerTimeConstant) {
  YawStabilizer yaw;
  MP4::Container& m = movie(true);
  testing::internal::CaptureStdout();
  const bool ok = yaw.init(m, VideoStabilizationMode::FOLLOW, 30, false);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << printed;
  const double tau = 1.0 / (2 * std::numbers::pi * 0.1);
  // After the turn the correction falls by e every τ seconds.
  const int start = 45;  // 1.5 s
  const int later = start + static_cast<int>(std::lround(tau * 30));
  const double a = std::fabs(yaw.acquire_yaw(start));
  const double b = std::fabs(yaw.acquire_yaw(later));
  EXPECT_GT(a, 0.8);
  EXPECT_NEAR(b / a, std::exp(-1.0), 0.05);
  EXPECT_LT(std::fabs(yaw.acquire_yaw(235)), 0.06);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, YawOnCamsynthTurn,
                         testing::Values(camsynth::SensorByteOrder::Little, camsynth::SensorByteOrder::Big));

TEST(YawStabilizer, OffNeedsNothingAndMissingStreamsAreReported) {
  testsupport::TempDir dir;
  MP4::Container empty;
  ASSERT_TRUE(empty.attach(sensorfixture::writeMovie(dir, "e.mov", {})));
  YawStabilizer yaw;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(yaw.init(empty, VideoStabilizationMode::OFF, 30, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(yaw.init(empty, VideoStabilizationMode::FOLLOW, 30, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RDTD: No RDTG entries.\nNo metadata for yaw-stabilizer.\n");
  EXPECT_EQ(yaw.acquire_yaw(10), 0.0f);
}

TEST(YawStabilizer, AcquireYawIndexesByRateOverFps) {
  // Two gravity samples per frame at the 15 fps class.
  std::vector<AccelSensorStreamEmbed::Gyro> gyro;
  std::vector<AccelSensorStreamEmbed::TopBottomCorrection> gravity;
  for (int i = 0; i <= 400; ++i) gyro.push_back({0, 0, 0.5f, 0, static_cast<uint64_t>(i) * 5000000});
  for (int i = 0; i < 60; ++i) gravity.push_back({0, 0, 8192, 0, static_cast<uint64_t>(i) * 33333333});
  YawStabilizer yaw;
  yaw.generate(gyro, 30, gravity, true, false);
  ASSERT_EQ(yaw.angles().size(), 60u);
  yaw.fps = 15;
  EXPECT_EQ(yaw.acquire_yaw(7), yaw.angles()[14]);
  EXPECT_EQ(yaw.acquire_yaw(-3), yaw.angles()[0]);
  // Turning at 0.5 rad/s about the camera's z axis: the locked heading grows at that rate.
  EXPECT_NEAR(std::fabs(yaw.angles()[30]), 0.5, 0.01);
}

TEST(YawStabilizer, LevelGravityIsNotAHalfTurn) {
  // A gravity sample exactly along +z must level to the identity: the heading's sign may not flip
  // between an exactly level and an almost level camera.
  std::vector<AccelSensorStreamEmbed::Gyro> gyro;
  for (int i = 0; i <= 200; ++i) gyro.push_back({0, 0, 0.5f, 0, static_cast<uint64_t>(i) * 5000000});
  auto run = [&gyro](int16_t x) {
    std::vector<AccelSensorStreamEmbed::TopBottomCorrection> gravity;
    for (int i = 0; i < 30; ++i) gravity.push_back({x, 0, 8192, 0, static_cast<uint64_t>(i) * 33333333});
    YawStabilizer yaw;
    yaw.generate(gyro, 30, gravity, true, false);
    return yaw.angles().back();
  };
  EXPECT_NEAR(run(0), run(1), 1e-3);
}

TEST(Quaternion, ToMatrixIsTheRotation) {
  const double h = std::sqrt(0.5);
  const GLTK2::Quaternion<double> quarterAboutZ{0, 0, h, h};
  const auto m = quarterAboutZ.toMatrix();
  // (1, 0, 0) → (0, 1, 0)
  EXPECT_NEAR(m[0][0], 0, 1e-12);
  EXPECT_NEAR(m[1][0], 1, 1e-12);
  EXPECT_NEAR(m[2][2], 1, 1e-12);
  EXPECT_NEAR(m[0][1], -1, 1e-12);
}

}  // namespace
