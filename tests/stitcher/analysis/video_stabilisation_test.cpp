// The image stabiliser: angle and sphere helpers, the closed-form rotation, the trajectory
// smoothing and the correction, then the whole chain on 576 × 288 equirectangular pictures of the
// camsynth world seen by a camera with known rotations and a known shake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "stitcher/analysis/video_stabilisation.h"
#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/camera_motion.h"
#include "tools/camsynth/camera_shake.h"
#include "tools/camsynth/world_texture.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

// Rotation angle (radians) of a 3 × 3 rotation matrix.
double rotationAngle(const cv::Mat& R) {
  cv::Mat r;
  R.convertTo(r, CV_64F);
  // atan2 of the skew and the symmetric part stays exact for the small angles measured here.
  const double s = 0.5 * std::sqrt(std::pow(r.at<double>(2, 1) - r.at<double>(1, 2), 2) +
                                    std::pow(r.at<double>(0, 2) - r.at<double>(2, 0), 2) +
                                    std::pow(r.at<double>(1, 0) - r.at<double>(0, 1), 2));
  return std::atan2(s, (cv::trace(r)[0] - 1.0) / 2.0);
}

cv::Mat toMat(const camsynth::Mat3& m) {
  cv::Mat r(3, 3, CV_64F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.at<double>(i, j) = m.m[static_cast<size_t>(i)][static_cast<size_t>(j)];
  return r;
}

double maxDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat a64, b64;
  a.convertTo(a64, CV_64F);
  b.convertTo(b64, CV_64F);
  return cv::norm(a64 - b64, cv::NORM_INF);
}

// camsynth's equirectangular directions have the y axis mirrored against the stabiliser's sphere
// (longitude grows the other way round), so a camsynth rotation E appears as M E M.
cv::Mat inStabiliserAxes(const cv::Mat& E) {
  const cv::Mat M = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, -1, 0, 0, 0, 1);
  cv::Mat e;
  E.convertTo(e, CV_64F);
  return M * e * M;
}

// The world texture, baked once for all tests of this file.
const camsynth::WorldTexture& world() {
  static const std::unique_ptr<camsynth::WorldTexture> texture =
      std::make_unique<camsynth::WorldTexture>(camsynth::WorldScene(4), 512, 0);
  return *texture;
}

// The analysis image of a camera with this attitude: 576 × 288 grey, each pixel showing the
// direction the stabiliser assigns to it (pixel (x, y) at longitude x·2π/576 − π, latitude
// π/2 − y·π/288), so that the test measures the tracking and not a half-pixel convention.
cv::Mat analysisImage(const camsynth::Attitude& attitude) {
  const camsynth::Mat3 R = camsynth::cameraToWorld(attitude);
  cv::Mat grey(288, 576, CV_8UC1);
  for (int r = 0; r < 288; ++r)
    for (int c = 0; c < 576; ++c) {
      const double lon = c * (2 * M_PI / 576) - M_PI, lat = M_PI / 2 - r * (M_PI / 288);
      // The stabiliser's (x, y, z) is camsynth's (x, −y, z).
      const camsynth::Vec3 d = R * camsynth::Vec3{std::cos(lon) * std::cos(lat), -std::sin(lon) * std::cos(lat), std::sin(lat)};
      float rgb[3];
      world().sample(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), rgb);
      grey.at<uint8_t>(r, c) = static_cast<uint8_t>(std::lround(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]));
    }
  return grey;
}

// The rotation that carries the previous frame's directions onto the current one's, in the
// stabiliser's axes: a world point seen along d_prev is seen along R_cur⁻¹ R_prev d_prev.
cv::Mat expectedMotion(const camsynth::Attitude& previous, const camsynth::Attitude& current) {
  return inStabiliserAxes(toMat(camsynth::cameraToWorld(current)).t() * toMat(camsynth::cameraToWorld(previous)));
}

}  // namespace

TEST(RotationMath, AnglesRoundTripAndGimbalLock) {
  const cv::Mat R = rotz(0.3f) * roty(0.2f) * rotx(0.1f);
  const cv::Mat a = dcm2angle(R);
  EXPECT_NEAR(a.at<float>(0), 0.1f, 1e-6);
  EXPECT_NEAR(a.at<float>(1), 0.2f, 1e-6);
  EXPECT_NEAR(a.at<float>(2), 0.3f, 1e-6);
  // At y = ±π/2 only x + z (or x − z) is determined: z is reported 0 and x takes the whole angle.
  for (float sign : {1.0f, -1.0f}) {
    const cv::Mat g = rotz(0.0f) * roty(sign * 3.1415927f / 2) * rotx(0.4f);
    const cv::Mat b = dcm2angle(g);
    EXPECT_NEAR(b.at<float>(1), sign * 3.1415927f / 2, 1e-3);
    EXPECT_EQ(b.at<float>(2), 0.0f);
    EXPECT_LT(maxDifference(rotz(b.at<float>(2)) * roty(b.at<float>(1)) * rotx(b.at<float>(0)), g), 2e-3);
  }
}

TEST(RotationMath, Angle2dcmOrders) {
  EXPECT_LT(maxDifference(angle2dcm(0.3f, 0.2f, 0.1f, "ZYX"), rotz(0.3f) * roty(0.2f) * rotx(0.1f)), 1e-7);
  EXPECT_LT(maxDifference(angle2dcm(0.3f, 0.2f, 0.1f, "XZX"), rotx(0.3f) * rotz(0.2f) * rotx(0.1f)), 1e-7);
  for (const char* order : {"ZYX", "ZYZ", "ZXY", "ZXZ", "YXZ", "YXY", "YZX", "YZY", "XYZ", "XZY", "XYX", "XZX"}) {
    const cv::Mat R = angle2dcm(0.5f, -0.4f, 0.3f, order);
    ASSERT_EQ(R.rows, 3) << order;
    EXPECT_LT(maxDifference(R * R.t(), cv::Mat::eye(3, 3, CV_32F)), 1e-6) << order;
    EXPECT_NEAR(cv::determinant(R), 1.0, 1e-6) << order;
  }
  EXPECT_TRUE(angle2dcm(0.1f, 0.2f, 0.3f, "XYY").empty());
  EXPECT_TRUE(angle2dcm(0.1f, 0.2f, 0.3f, "").empty());
}

TEST(RotationMath, SphereHelpers) {
  struct Case {
    float x, y;
    cv::Point3f expected;
  } cases[] = {
      {0, 0, {0, 0, 1}},        // the top row is the zenith; tiny x and y are zeroed
      {288, 144, {1, 0, 0}},    // the centre looks along +x
      {432, 144, {0, 1, 0}},    // a quarter turn further along +y
      {0, 144, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    const cv::Point3f v = xy2spherical({c.x, c.y}, 576, 288);
    EXPECT_NEAR(v.x, c.expected.x, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(v.y, c.expected.y, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(v.z, c.expected.z, 1e-6) << c.x << "," << c.y;
  }
  const cv::Point3f zenith = xy2spherical({0, 0}, 576, 288);
  EXPECT_EQ(zenith.x, 0.0f);
  EXPECT_EQ(zenith.y, 0.0f);
  const cv::Mat v = xy2xyz(432, 72, 576, 288);
  EXPECT_NEAR(v.at<float>(0), 0.0f, 1e-6);
  EXPECT_NEAR(v.at<float>(1), std::cos(M_PI / 4), 1e-6);
  EXPECT_NEAR(v.at<float>(2), std::sin(M_PI / 4), 1e-6);
  // XYZ2Image lands one pixel before the position the vector came from.
  const cv::Point2f p = XYZ2Image(xy2xyz(100, 50, 576, 288), 288);
  EXPECT_NEAR(p.x, 99.0f, 1e-3);
  EXPECT_NEAR(p.y, 49.0f, 1e-3);
}

TEST(VideoStabilisation, ClosedFormRotationFromPointPairs) {
  std::mt19937 rng(3);
  std::normal_distribution<float> n(0, 1);
  std::vector<cv::Point3f> first, second;
  const cv::Mat R = rotz(0.05f) * roty(-0.03f) * rotx(0.02f);
  for (int i = 0; i < 100; ++i) {
    cv::Point3f p(n(rng), n(rng), n(rng));
    p *= 1.0f / static_cast<float>(cv::norm(p));
    first.push_back(p);
    const cv::Mat q = R * (cv::Mat_<float>(3, 1) << p.x, p.y, p.z);
    second.emplace_back(q.at<float>(0), q.at<float>(1), q.at<float>(2));
  }
  const TransformMatrix m = VideoStabilisation::absoluteOrientationQuaternion(first, second, 0);
  EXPECT_LT(maxDifference(m.R, R), 1e-5);
  EXPECT_LT(cv::norm(m.T), 1e-5);
  // Pixel pairs of the same rotation with every tenth pair thrown far off (a lost track): the
  // outliers are dropped and the rotation comes out as before.
  std::vector<cv::Point2f> p, q;
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < 150; ++i) {
    const cv::Point2f a(576 * u(rng), 30 + 228 * u(rng));
    const cv::Point3f v = xy2spherical(a, 576, 288);
    const cv::Mat w = R * (cv::Mat_<float>(3, 1) << v.x, v.y, v.z);
    const float lon = std::atan2(w.at<float>(1), w.at<float>(0)), lat = std::asin(w.at<float>(2));
    cv::Point2f b((lon + 3.1415927f) * 576 / (2 * 3.1415927f), (3.1415927f / 2 - lat) * 288 / 3.1415927f);
    if (i % 10 == 0) b += cv::Point2f(9, -7);
    p.push_back(a);
    q.push_back(b);
  }
  VideoStabilisation robust(1.0f);
  robust.calcRotationParams(p, q, 576, 288);
  EXPECT_LT(rotationAngle(robust.motion.R.t() * R) / kDeg, 0.01);

  // Too few pairs to fix a rotation: the frame counts as still.
  VideoStabilisation s(1.0f);
  s.motion.R = rotx(0.3f);
  s.calcRotationParams({{10, 10}, {20, 20}}, {{11, 10}, {21, 20}}, 576, 288);
  EXPECT_LT(maxDifference(s.motion.R, cv::Mat::eye(3, 3, CV_32F)), 1e-7);
}

TEST(VideoStabilisation, IdenticalAndUnusableImagesGiveIdentity) {
  const cv::Mat image = analysisImage({});
  VideoStabilisation s(1.0f);
  for (int frame = 0; frame < 40; ++frame) {
    s.MotionEstimation(image, image);
    s.motionSmoothing(30);
  }
  EXPECT_LT(maxDifference(s.motion.R, cv::Mat::eye(3, 3, CV_32F)), 1e-6);
  EXPECT_LT(maxDifference(s.stabilizeMatrix(1.0f), cv::Mat::eye(3, 3, CV_32F)), 1e-6);
  // Black pictures, pictures of different sizes or types: no features, no motion, no crash.
  const cv::Mat black(288, 576, CV_8UC1, cv::Scalar(0));
  const cv::Mat small(100, 200, CV_8UC1, cv::Scalar(0));
  const cv::Mat colour(288, 576, CV_8UC3, cv::Scalar(0, 0, 0));
  for (const auto& [a, b] : {std::pair{black, black}, std::pair{image, small}, std::pair{image, colour},
                             std::pair{cv::Mat(), image}}) {
    s.motion.R = rotx(0.2f);
    s.MotionEstimation(a, b);
    EXPECT_LT(maxDifference(s.motion.R, cv::Mat::eye(3, 3, CV_32F)), 1e-7);
  }
}

TEST(VideoStabilisation, ConstantTurnSettlesToHalfTheWindow) {
  // 0.01 rad per frame about one axis: once the window is full, the newest angle lies
  // 0.01 · (N − 1) / 2 beyond the window's mean, times the gain.
  for (float gain : {1.0f, 0.5f}) {
    VideoStabilisation s(1.0f);
    s.motion.R = rotz(0.01f);
    for (int frame = 0; frame < 45; ++frame) s.motionSmoothing(30);
    EXPECT_EQ(s.window.size(), 30u);
    const cv::Mat correction = s.stabilizeMatrix(gain);
    EXPECT_NEAR(rotationAngle(correction), 0.01 * 29 / 2 * gain, 1e-4) << gain;
  }
  VideoStabilisation s(1.0f);
  s.motion.R = rotx(0.02f);
  for (int frame = 0; frame < 10; ++frame) s.motionSmoothing(15);
  EXPECT_EQ(s.window.size(), 10u);  // filling: the mean covers what is there
  EXPECT_NEAR(s.smoothed.x, 0.02f * 5.5f, 1e-5);
}

TEST(VideoStabilisation, UnwrapsAcrossHalfTurn) {
  VideoStabilisation s(1.0f);
  s.motion.R = rotz(3.1f);
  s.motionSmoothing(30);
  EXPECT_NEAR(s.trajectory.z, 3.1f, 1e-5);
  s.motion.R = rotz(0.0831853f);  // on to 3.1832 ≡ −3.1
  s.motionSmoothing(30);
  EXPECT_NEAR(s.trajectory.z, -3.1f, 1e-4);
  EXPECT_EQ(s.turns[2], 1.0f);
  EXPECT_NEAR(s.window.back()[2], 3.1832f, 1e-4);
  EXPECT_NEAR(s.smoothed.z, (3.1f + 3.1832f) / 2, 1e-4);  // no mixing of +π and −π
  // And back again.
  s.motion.R = rotz(-0.0831853f);
  s.motionSmoothing(30);
  EXPECT_EQ(s.turns[2], 0.0f);
  EXPECT_NEAR(s.window.back()[2], 3.1f, 1e-4);
}

TEST(VideoStabilisation, GainAndTransposedOutput) {
  VideoStabilisation s(1.0f);
  s.motion.R = rotz(0.2f) * rotx(0.05f);
  s.motionSmoothing(30);
  s.motion.R = cv::Mat::eye(3, 3, CV_32F);
  s.motionSmoothing(30);  // trajectory stays, the mean now lags behind it
  EXPECT_LT(maxDifference(s.stabilizeMatrix(0.0f), cv::Mat::eye(3, 3, CV_32F)), 1e-7);
  // Gain 1: the correction turns by as much as the trajectory is off its mean.
  const cv::Mat D = s.trajectory.matrix.R * s.smoothed.matrix.R.t();
  const cv::Mat full = s.stabilizeMatrix(1.0f);
  EXPECT_NEAR(rotationAngle(full), rotationAngle(D), 1e-5);
  EXPECT_NEAR(cv::determinant(full), 1.0, 1e-5);
  // The y and z axes are swapped for the renderer, and z turns the other way: a deviation about
  // the stabiliser's z shows as a turn about the renderer's y by the same angle.
  VideoStabilisation z(1.0f);
  z.trajectory.matrix.R = rotz(0.1f);
  z.trajectory.setupAngle();
  EXPECT_LT(maxDifference(z.stabilizeMatrix(1.0f), roty(0.1f)), 1e-6);
  GLTK::Matrix3x3 out;
  s.stabilizeMatrix(1.0f, out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out.m[j][i], full.at<float>(i, j));
}

TEST(VideoStabilisation, FrameToFrameRotationOfRenderedPictures) {
  struct Case {
    camsynth::Attitude previous, current;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1.0}},        // pan
      {{0, 0, 0}, {0.8, 0, 0}},        // roll
      {{0, 0, 0}, {0, -1.2, 0}},       // pitch
      {{2, 1, 10}, {2.5, 0.4, 11.5}},  // all at once, from a tilted start
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    VideoStabilisation s(1.0f);
    std::vector<cv::Point2f> p, q;
    s.MotionEstimation(analysisImage(c.previous), analysisImage(c.current), p, q);
    EXPECT_GT(p.size(), 100u);
    cv::Mat expected;
    expectedMotion(c.previous, c.current).convertTo(expected, CV_32F);
    const double error = rotationAngle(s.motion.R.t() * expected) / kDeg;
    std::printf("rotation (%.1f, %.1f, %.1f) -> (%.1f, %.1f, %.1f): %zu pairs, error %.4f deg\n", c.previous.roll,
                c.previous.pitch, c.previous.yaw, c.current.roll, c.current.pitch, c.current.yaw, p.size(), error);
    EXPECT_LT(error, 0.1) << "roll " << c.current.roll << " pitch " << c.current.pitch << " yaw " << c.current.yaw;
  }
}

TEST(CameraShake, KnownBoundedShakeOnTopOfTheMotion) {
  // The test data itself: the shake is deterministic per seed, stays within its amplitude, and a
  // camsynth motion with a shake is the plain motion plus exactly that shake.
  camsynth::CameraShake shake{1.5, 0.0, 9};
  camsynth::CameraMotion motion;
  motion.yawPerSecond = 20;
  camsynth::CameraMotion shaken = motion;
  shaken.shakeDegrees = 1.5;
  shaken.shakeSeed = 9;
  double peak = 0;
  for (int i = 0; i < 300; ++i) {
    const double t = i / 30.0;
    const camsynth::Attitude a = motion.at(t), b = shaken.at(t), s = shake.shake(t);
    EXPECT_NEAR(b.roll - a.roll, s.roll, 1e-12);
    EXPECT_NEAR(b.pitch - a.pitch, s.pitch, 1e-12);
    EXPECT_NEAR(std::remainder(b.yaw - a.yaw - s.yaw, 360.0), 0.0, 1e-9);
    peak = std::max({peak, std::abs(s.roll), std::abs(s.pitch), std::abs(s.yaw)});
  }
  EXPECT_LE(peak, 1.5);
  EXPECT_GT(peak, 0.5);
  camsynth::CameraShake other = shake;
  other.seed = 10;
  EXPECT_NE(other.shake(0.3).roll, shake.shake(0.3).roll);
}

// A camera shaking by about a degree at 2–7 Hz while panning 12° per second, filmed at 30 frames per
// second for four seconds. The correction of each frame applied to the camera's true orientation
// must leave at most a fifth of the shake (RMS angle about the pan) and keep the pan's rate.
TEST(VideoStabilisation, SmoothedCorrectionRemovesShakeAndKeepsPan) {
  const double fps = 30.0;
  const int frames = 120, window = 30;
  camsynth::CameraShake shake;
  shake.amplitudeDegrees = 1.0;
  shake.panDegreesPerSecond = 12.0;
  shake.seed = 5;

  VideoStabilisation s(1.0f);
  const cv::Mat start = toMat(camsynth::cameraToWorld(shake.at(0)));
  cv::Mat previousImage = analysisImage(shake.at(0));
  std::vector<double> shakeBefore, shakeAfter, panAfter;
  std::vector<cv::Vec3d> before, after;
  for (int frame = 1; frame < frames; ++frame) {
    const double t = frame / fps;
    const cv::Mat image = analysisImage(shake.at(t));
    s.MotionEstimation(previousImage, image);
    s.motionSmoothing(window);
    previousImage = image;
    if (frame < window) continue;  // the window is still filling

    // The camera's true trajectory in the stabiliser's axes, and the same after the correction
    // (D = trajectory · smoothedᵀ undone: the picture the renderer shows).
    const cv::Mat truth = inStabiliserAxes(toMat(camsynth::cameraToWorld(shake.at(t))).t() * start);
    cv::Mat truth32;
    truth.convertTo(truth32, CV_32F);
    const cv::Mat D = s.trajectory.matrix.R * s.smoothed.matrix.R.t();
    const cv::Mat corrected = D.t() * truth32;
    const cv::Mat a = dcm2angle(truth32), b = dcm2angle(corrected);
    before.emplace_back(a.at<float>(0), a.at<float>(1), a.at<float>(2));
    after.emplace_back(b.at<float>(0), b.at<float>(1), b.at<float>(2));
  }
  // RMS about a straight line per axis (the pan is linear in time; roll and pitch are flat).
  auto rmsAboutLine = [](const std::vector<cv::Vec3d>& v, double& panSlope) {
    const size_t n = v.size();
    double total = 0;
    for (int axis = 0; axis < 3; ++axis) {
      double st = 0, sv = 0, stt = 0, stv = 0;
      for (size_t i = 0; i < n; ++i) {
        st += i;
        sv += v[i][axis];
        stt += double(i) * i;
        stv += i * v[i][axis];
      }
      const double slope = (n * stv - st * sv) / (n * stt - st * st);
      const double intercept = (sv - slope * st) / n;
      for (size_t i = 0; i < n; ++i) total += std::pow(v[i][axis] - (intercept + slope * i), 2);
      if (axis == 2) panSlope = slope;
    }
    return std::sqrt(total / n);
  };
  double panBefore = 0, panKept = 0;
  const double rmsBefore = rmsAboutLine(before, panBefore);
  const double rmsAfter = rmsAboutLine(after, panKept);
  std::printf("shake RMS before %.4f deg, after %.4f deg (%.1f%% removed); pan %.3f -> %.3f deg/frame\n",
              rmsBefore / kDeg, rmsAfter / kDeg, 100.0 * (1.0 - rmsAfter / rmsBefore), panBefore / kDeg,
              panKept / kDeg);
  EXPECT_GT(rmsBefore / kDeg, 0.5);
  EXPECT_LT(rmsAfter, 0.2 * rmsBefore);
  EXPECT_NEAR(std::abs(panKept), std::abs(panBefore), 0.05 * std::abs(panBefore));
  EXPECT_NEAR(std::abs(panBefore) / kDeg, 12.0 / fps, 0.02);
}
