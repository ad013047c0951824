// camsynth's sensor boxes read back through the loaders: both recording generations describe the same
// tilt, a level camera gets exactly the base orientation, and the compass follows the heading.
#include <gtest/gtest.h>

#include <cmath>

#include "mp4/container.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "tests/orientation/sensor_fixture.h"
#include "tools/camsynth/sensor_streams.h"

namespace {

using Boxes = std::vector<std::pair<std::string, sensorfixture::Bytes>>;

// Copies the characters of b.type into a string and keeps the boxes in their order, because the
// movie fixture takes (type, payload) pairs and not camsynth's own struct.
Boxes asPairs(const std::vector<camsynth::UdtaBox>& boxes) {
  Boxes out;
  for (const auto& b : boxes) out.emplace_back(std::string(b.type.begin(), b.type.end()), b.payload);
  return out;
}

// Both generations go through load(), which writes a real movie, parses it and returns the stream
// by value. The container is local to load(), so the tests work on the returned stream after the
// container is gone.
class CamsynthStreams : public testing::Test {
protected:
  // Loads the boxes camsynth writes for this motion, in the older or the newer generation.
  AccelSensorStreamEmbed load(const camsynth::AttitudeAt& motion, bool newer, double fps = 30.0) {
    // The last field is fps cut to a whole number: 30.0 gives 30, 15.0 gives 15.
    const camsynth::SensorTiming timing{1.0, fps, static_cast<int64_t>(fps)};
    const auto boxes = newer ? camsynth::newerSensorBoxes(motion, timing, camsynth::SensorByteOrder::Big)
                             : std::vector<camsynth::UdtaBox>{camsynth::rdt5Box(motion, timing)};
    MP4::Container c;
    // Counting n_ up gives a new name per call (s1.mov, s2.mov), so a test can load twice without
    // overwriting its first movie. EXPECT is used because ASSERT returns without a value, which
    // does not compile in a function returning a stream.
    EXPECT_TRUE(c.attach(sensorfixture::writeMovie(dir_, "s" + std::to_string(++n_) + ".mov", asPairs(boxes))));
    AccelSensorStreamEmbed stream;
    // The loaders print to stdout. The capture must end before the next one starts, and the text
    // is shown just when the load fails.
    testing::internal::CaptureStdout();
    const bool ok = newer ? stream.loadM29(c, fps > 29 ? 30 : 15) : stream.load(c, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << printed;
    return stream;
  }
  testsupport::TempDir dir_;
  int n_ = 0;
};

// Reduces a vector to its direction, so that streams of different scale can be compared. A zero
// vector would become NaN, which fails EXPECT_NEAR.
GLTK::Vector3 unit(GLTK::Vector3 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

TEST_F(CamsynthStreams, BothGenerationsDescribeTheSameTilt) {
  const auto motion = [](double t) {
    camsynth::Attitude a;
    a.roll = 10 + 5 * std::sin(3 * t);
    a.pitch = -7;
    a.yaw = 40 * t;
    return a;
  };
  for (double fps : {30.0, 15.0}) {
    const AccelSensorStreamEmbed older = load(motion, false, fps);
    const AccelSensorStreamEmbed newer = load(motion, true, fps);
    EXPECT_EQ(older.header()[11], 2);
    // Word 11 is the number of samples per frame. The older box has 2 at both rates, the newer one
    // 30 / class: 1 at 30 fps, 2 at 15.
    EXPECT_EQ(newer.header()[11], fps > 29 ? 1 : 2);
    for (int frame : {0, 5, 11}) {
      const GLTK::Vector3 a = unit(older.axis_with_oversample_ratio(frame, 0));
      // A half-width of 0 takes the frame's own sample without averaging. At 30 fps, frame 11 is
      // sample 22 in the older stream and sample 11 in the newer one.
      const GLTK::Vector3 b = unit(newer.axis_with_oversample_ratio(frame, 0));
      EXPECT_NEAR(a.x, b.x, 2e-3) << frame;
      EXPECT_NEAR(a.y, b.y, 2e-3) << frame;
      EXPECT_NEAR(a.z, b.z, 2e-3) << frame;
      GLTK::Matrix3x3 ma, mb;
      older.acquire_tiltMatrix(frame, -1, 0, ma);
      newer.acquire_tiltMatrix(frame, -1, 0, mb);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(ma.at(i / 3, i % 3), mb.at(i / 3, i % 3), 3e-3) << frame;
    }
    EXPECT_FALSE(older.reverse());
    EXPECT_FALSE(newer.reverse());
  }
}

TEST_F(CamsynthStreams, LevelCameraIsTheBaseOrientation) {
  const auto level = [](double) { return camsynth::Attitude{}; };
  for (bool newer : {false, true}) {
    const AccelSensorStreamEmbed s = load(level, newer);
    GLTK::Matrix3x3 M, P;
    s.acquire_tiltMatrix(4, -1, 1, M);
    s.acquire_tiltMatrix(4, -2, 1, P);
    // The two calls differ just in the second argument, and -2 supplies the reference. EXPECT_EQ
    // is deliberate: a level camera must add no rounding error at all.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(M.at(i / 3, i % 3), P.at(i / 3, i % 3)) << newer << " " << i;
  }
}

TEST_F(CamsynthStreams, UpsideDownCameraIsDetected) {
  const auto flipped = [](double) {
    camsynth::Attitude a;
    a.roll = 180;
    return a;
  };
  EXPECT_TRUE(load(flipped, false).reverse());
  EXPECT_TRUE(load(flipped, true).reverse());
}

TEST_F(CamsynthStreams, CompassFollowsTheHeading) {
  // A level camera turning right at 90° per second: the compass of the newer cameras, computed from
  // the e-compass, grows by the same angle (clockwise, as a compass does).
  const auto turning = [](double t) {
    camsynth::Attitude a;
    a.yaw = 90 * t;
    return a;
  };
  const AccelSensorStreamEmbed s = load(turning, true);
  const int start = s.compass_with_oversample_ratio(0);
  for (int frame : {3, 10, 20}) {
    // The compass counts hundredths of a degree, 36000 to the circle. Adding 36000 first keeps the
    // difference from going negative past north: from 35000 to 2000 gives 3000.
    const int turned = (s.compass_with_oversample_ratio(frame) - start + 36000) % 36000;
    // 90° per second is 9000 units per 30 frames, so frame 10 expects 3000; the tolerance of 5 is
    // 0.05°.
    EXPECT_NEAR(turned, 9000 * frame / 30, 5) << frame;
  }
}

}  // namespace
