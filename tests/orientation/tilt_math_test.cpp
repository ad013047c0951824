// The tilt maths against the figures the stitcher's shaders were tuned with.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orientation/accel_sensor_stream_embed.h"

namespace {

using GLTK::Matrix3x3;
using GLTK::Vector3;
using Sample = AccelSensorStreamEmbed::TAccelSensorInfo;

// Checks how tilt matrices, the upside-down and front decisions, and compass values follow from
// acceleration samples. Stream cases fill an object through assign(), which scores the samples;
// the reversal flags it leaves behind then alter the matrices the object returns. The static
// functions are called directly with single vectors or samples. Many matrices are compared without
// tolerance against row-major constants, so reordering float operations can fail a test even when
// the rotation is practically the same.
constexpr float kEps = 8.742278e-8f;

// EXPECT_EQ on floats has no tolerance, though −0 equals 0 and a NaN matches nothing. Index i
// walks along the rows: i = 5 is row 1, column 2.
void expectExactly(const Matrix3x3& m, const float (&rows)[9], const char* what) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.at(i / 3, i % 3), rows[i]) << what << " element " << i;
}

void expectNear(const Matrix3x3& m, const Matrix3x3& n, float tolerance, const char* what) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.at(i / 3, i % 3), n.at(i / 3, i % 3), tolerance) << what << " element " << i;
}

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// On column vectors this sends (x, y, z) to about (y, −x, z), a quarter turn about z. The tiny
// kEps entries belong to the exact expectation and can't be rounded to 0.
const float kP[9] = {-kEps, 1, 0, -1, -kEps, 0, 0, 0, 1};
const float kQ[9] = {-1, kEps, 0, -kEps, -1, 0, 0, 0, 1};
// Sends (x, y, z) to about (y, −z, −x).
const float kB[9] = {1.910685e-15f, 1, -kEps, 4.371139e-8f, -kEps, -1, -1, 0, -kEps};

// On a column vector, b acts first and a second. The front-correction test compares this result
// with zero tolerance, so even the rounding of the three-term sum matters.
Matrix3x3 product(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.at(i, j) = a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j) + a.at(i, 2) * b.at(2, j);
  return r;
}

// A stream of `samples` with the given samples-per-frame ratio; the reverse lines are swallowed.
AccelSensorStreamEmbed stream(std::vector<Sample> samples, int ratio = 1) {
  std::array<int32_t, 12> header{};
  header[0] = static_cast<int32_t>(samples.size());
  header[11] = ratio;
  AccelSensorStreamEmbed s;
  // GoogleTest allows one stdout capture at a time, so a test must not call this helper while a
  // capture of its own is open.
  testing::internal::CaptureStdout();
  s.assign(header, std::move(samples));
  testing::internal::GetCapturedStdout();
  return s;
}

// An opposite vector has no unique rotation axis and a zero vector has no direction; both must
// give the identity. The half turn for an upside-down camera comes from the stream's reversal flag
// instead.
TEST(TiltMatrix, ParallelAndOppositeVectorsGiveIdentity) {
  const Vector3 cases[] = {{0, -1, 0}, {0, 1, 0}, {0, -5000, 0}, {0, 0, 0}, {0, 0.00001f, 0}};
  for (const Vector3& a : cases) {
    Matrix3x3 M;
    M.at(0, 1) = 42;  // must be overwritten
    AccelSensorStreamEmbed::tiltMatrix0WithAxis(a, Vector3{0, -1, 0}, M);
    expectExactly(M, kIdentity, "parallel/opposite/zero");
  }
}

TEST(TiltMatrix, TiltedAxisFigure) {
  const Vector3 a{0.2f, -0.9f, 0.3f};
  Matrix3x3 M;
  AccelSensorStreamEmbed::tiltMatrix0WithAxis(a, Vector3{0, -1, 0}, M);
  // Row 1 is the negative of the unit vector u below: the length is √0.94 ≈ 0.9695, so u ≈
  // (0.30943, −0.92828, 0.20628) and row 1 times u gives −1. These rounded figures need the wider
  // tolerance of 1e-4.
  const float expected[9] = {0.95035f, 0.30943f, -0.0331f, -0.30943f, 0.92828f, -0.20628f, -0.0331f, 0.20628f, 0.97793f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(M.at(i / 3, i % 3), expected[i], 1e-4f) << i;
  // It turns the reversed-order unit vector onto (0, −1, 0).
  const float n = std::sqrt(0.04f + 0.81f + 0.09f);
  const float u[3] = {0.3f / n, -0.9f / n, 0.2f / n};
  for (int r = 0; r < 3; ++r) {
    const float v = M.at(r, 0) * u[0] + M.at(r, 1) * u[1] + M.at(r, 2) * u[2];
    EXPECT_NEAR(v, r == 1 ? -1.0f : 0.0f, 1e-6f);
  }
}

TEST(TiltMatrix, FixedModesAndLevelCamera) {
  // A level camera: every sample along −y.
  const AccelSensorStreamEmbed level = stream(std::vector<Sample>(10, Sample{0, -4096, 0, 0, 20, 0}));
  // ASSERT ends the test here, because a reversal would bring a further rotation into the level
  // frame's matrix and the figures below would no longer apply.
  ASSERT_FALSE(level.reverse());
  ASSERT_FALSE(level.reverseFront());
  Matrix3x3 M;
  level.tiltMatrix0WithAxis_shiftedN180(Vector3{0, -1, 0}, M);
  expectExactly(M, kP, "shifted level");
  // Negative modes select a rule instead of a frame: −1 takes the tilt of the frame asked for,
  // while −2, −3 and −4 are each expected to give a set matrix.
  level.acquire_tiltMatrix(3, -1, 2, M);
  expectExactly(M, kP, "own tilt of a level frame");
  level.acquire_tiltMatrix(3, -2, 2, M);
  expectExactly(M, kP, "mode -2");
  level.acquire_tiltMatrix(3, -3, 2, M);
  expectExactly(M, kIdentity, "mode -3");
  level.acquire_tiltMatrix(3, -4, 2, M);
  expectExactly(M, kB, "mode -4");
  level.acquire_tiltMatrix_equi2equi(3, -2, 0, M);
  expectExactly(M, kIdentity, "equi2equi off");
  // The same mode −1 gives kP above; here the quarter turn is absent, so a level frame leaves the
  // picture as it is.
  level.acquire_tiltMatrix_equi2equi(3, -1, 0, M);
  expectExactly(M, kIdentity, "equi2equi level");
}

TEST(TiltMatrix, FixedFrameModeUsesThatFramesTilt) {
  std::vector<Sample> samples;
  // x and z change with i, so neighbouring frames tilt differently; frame 5 is (500, −4000, −250).
  for (int i = 0; i < 20; ++i) samples.push_back(Sample{static_cast<int16_t>(100 * i), -4000, static_cast<int16_t>(-50 * i), 0, 0, 0});
  const AccelSensorStreamEmbed s = stream(samples);
  Matrix3x3 frame5, M;
  s.acquire_tiltMatrix(5, -1, 0, frame5);
  // Mode 5 must ignore the frame asked for, even 400, which lies far past the 20 samples.
  for (int frame : {0, 5, 13, 400}) {
    s.acquire_tiltMatrix(frame, 5, 0, M);
    expectExactly(M, {frame5.at(0, 0), frame5.at(0, 1), frame5.at(0, 2), frame5.at(1, 0), frame5.at(1, 1),
                      frame5.at(1, 2), frame5.at(2, 0), frame5.at(2, 1), frame5.at(2, 2)},
                  "mode 5");
  }
  Matrix3x3 frame6;
  s.acquire_tiltMatrix(6, -1, 0, frame6);
  // If neighbouring frames had equal tilts, the loop above would also pass with the wrong frame
  // picked.
  EXPECT_NE(frame5.at(0, 1), frame6.at(0, 1));
}

TEST(TiltMatrix, UpsideDownCameraIsReversed) {
  const AccelSensorStreamEmbed s = stream(std::vector<Sample>(5, Sample{0, 4096, 0, 0, 0, 0}));
  EXPECT_TRUE(s.reverse());
  Matrix3x3 M;
  // This two-argument member applies the stream's reversal; the static form gives the identity for
  // a vector along +y.
  s.tiltMatrix0WithAxis(Vector3{0, 4096, 0}, M);
  expectExactly(M, kQ, "upside down: levelled onto +y, then the half turn");
}

TEST(TiltMatrix, FrontReversalAddsTheFrontCorrection) {
  // Tilted more than 30° away from ±y (no up/down vote) and leaning toward +y: the front score is negative.
  const AccelSensorStreamEmbed s = stream(std::vector<Sample>(4, Sample{0, 800, 1000, 0, 0, 0}));
  EXPECT_FALSE(s.reverse());
  EXPECT_LT(s.reverseFrontScore(), 0.0f);
  EXPECT_TRUE(s.reverseFront());
  Matrix3x3 M, shifted;
  s.acquire_tiltMatrix(0, -1, 0, M);
  s.tiltMatrix0WithAxis_shiftedN180(s.axis(0), shifted);
  Matrix3x3 Y;
  // A rotation about y, since 0.5985² + 0.8012² ≈ 1. It stands to the right of the shifted matrix
  // and so acts on a vector first.
  const float y[9] = {-0.5984601f, 0, -0.80115265f, 0, 1, 0, 0.80115265f, 0, -0.5984601f};
  for (int i = 0; i < 9; ++i) Y.at(i / 3, i % 3) = y[i];
  expectNear(M, product(shifted, Y), 0, "front correction");
}

TEST(DetectReverse, ScoresAndLines) {
  testing::internal::CaptureStdout();
  AccelSensorStreamEmbed side;
  side.assign({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, std::vector<Sample>(3, Sample{4096, 0, 0, 0, 0, 0}));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(side.reverseScoreP(), 0.0f);
  EXPECT_EQ(side.reverseScoreN(), 0.0f);
  EXPECT_FALSE(side.reverse());
  // On its side: x² / (x² + z²) = 1 and cos = 0, so every term is 1.
  EXPECT_EQ(side.reverseFrontScore(), 3.0f);
  EXPECT_EQ(printed, "rev-up/down: [P]0.000000, [N]:0.000000 -> N\nrev-front:   [F]3.000000 -> N\n");

  // Votes are weighted by closeness to the axis; the majority decides.
  testing::internal::CaptureStdout();
  AccelSensorStreamEmbed mixed;
  mixed.assign({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
               {Sample{0, 4096, 0, 0, 0, 0}, Sample{0, 4096, 0, 0, 0, 0}, Sample{100, -4096, 0, 0, 0, 0},
                Sample{0, 0, 0, 0, 0, 0}});
  testing::internal::GetCapturedStdout();
  // A sample exactly on the axis counts a finite 1e5, so two give 2e5. The third sample is about
  // 100 / 4096 ≈ 0.0244 rad off −y, and 1 / 0.0244 ≈ 41. The all-zero sample must not disturb
  // either score.
  EXPECT_FLOAT_EQ(mixed.reverseScoreP(), 2e5f);
  EXPECT_NEAR(mixed.reverseScoreN(), 40.97f, 0.01f);
  EXPECT_TRUE(mixed.reverse());
}

TEST(CalcOrientation, CompassFromTheField) {
  const struct {
    float ex, ey, ez;
    int compass;
  } cases[] = {
      {0, 1, 0, 0},        // r0 = 0, r1 > 0
      {-1, 0, 0, 9000},    // r0 < 0, r1 = 0: 90°
      {0, -1, 0, 18000},   // due south
      {1, 0, 0, 27000},    // r0 > 0
      {-1, 1, 0, 4500},
  };
  // The compass is in hundredths of a degree. For a level camera the table follows atan2(−ex, ey):
  // (−1, 1) gives 45°, stored as 4500, and (1, 0) gives −90°, which wraps to 27000.
  for (const auto& c : cases) {
    Sample level{0, -4096, 0, 0, 0, 0};
    AccelSensorStreamEmbed::calcOrientation(level, AccelSensorStreamEmbed::Ecompass{c.ex, c.ey, c.ez, 0, 0});
    EXPECT_NEAR(level.compass, c.compass, 1) << c.ex << "," << c.ey;
  }
  Sample broken{0, -4096, 0, 1234, 0, 0};
  // Converting a NaN to an integer is undefined in C++, so a broken field has to end as a plain 0.
  AccelSensorStreamEmbed::calcOrientation(broken, AccelSensorStreamEmbed::Ecompass{NAN, 0, 0, 0, 0});
  EXPECT_EQ(broken.compass, 0);
}

}  // namespace
