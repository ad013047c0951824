// Image-based stabilisation: tracks features from one small equirectangular luminance image to the
// next, turns the tracked pairs into unit vectors, estimates the rotation between the frames
// (Horn's closed form with unit quaternions), accumulates the rotations into a trajectory, smooths
// it with a moving average and returns the rotation that carries the trajectory onto the smoothed
// one. The renderer multiplies that rotation into its view matrix; no image is warped here.
#pragma once

#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "gltk/vector_types.h"
#include "stitcher/analysis/rotation_math.h"

// A rigid motion: R (3 × 3) and T (3 × 1), float.
struct TransformMatrix {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat T = cv::Mat::zeros(3, 1, CV_32F);

  TransformMatrix clone() const {
    TransformMatrix m;
    m.R = R.clone();
    m.T = T.clone();
    return m;
  }
};

// Euler angles and the rotation they describe.
struct TransformParams {
  float x = 0;
  float y = 0;
  float z = 0;
  TransformMatrix matrix;

  void setupAngle();   // angles from matrix.R
  void setupMatrix();  // matrix.R = rotz(z) · roty(y) · rotx(x)
};

class VideoStabilisation {
public:
  // `scale`: the renderer's output width over the 576-pixel analysis width.
  explicit VideoStabilisation(float scale);

  // Two 8-bit single-channel images of one size: updates `motion`. Images that do not fit, or
  // fewer than three tracked pairs (a flat picture, a cut), give the identity motion.
  void MotionEstimation(const cv::Mat& previous, const cv::Mat& current);
  // The same, also returning the kept pairs in image coordinates.
  void MotionEstimation(const cv::Mat& previous, const cv::Mat& current, std::vector<cv::Point2f>& previousPoints,
                        std::vector<cv::Point2f>& currentPoints);
  // For colour (BGR) images: converted to grey first; with `draw` the tracked flow is drawn into
  // `current`.
  void MotionEstimation(const cv::Mat& previous, cv::Mat& current, bool draw);

  // Rotation between two sets of tracked points of a width × height equirectangular image.
  void calcRotationParams(const std::vector<cv::Point2f>& previousPoints, const std::vector<cv::Point2f>& currentPoints,
                          int width, int height);
  // The rotation (and scale-free translation) that maps `first` onto `second`; mode is unused.
  static TransformMatrix absoluteOrientationQuaternion(const std::vector<cv::Point3f>& first,
                                                       const std::vector<cv::Point3f>& second, int mode);

  // Adds `motion` to the trajectory and averages the last `windowLength` trajectory angles.
  void motionSmoothing(int windowLength);
  // The correction for the renderer (3 × 3 float), scaled by `gain`.
  cv::Mat stabilizeMatrix(float gain) const;
  // The same written transposed: row j of `out` receives column j of the correction.
  void stabilizeMatrix(float gain, GLTK::Matrix3x3& out) const;

  static void drawOpticalFlow(cv::Mat& image, const std::vector<cv::Point2f>& previousPoints,
                              const std::vector<cv::Point2f>& currentPoints);

  std::deque<cv::Vec3f> window;  // unwrapped trajectory angles, oldest first
  cv::Vec3f turns{0, 0, 0};      // whole turns the unwrapping added per axis
  TransformMatrix motion;
  TransformParams trajectory;
  TransformParams smoothed;
  cv::Mat lookupTable;           // the CPU warping path's table (not built here)
  float scale = 1.0f;
};
