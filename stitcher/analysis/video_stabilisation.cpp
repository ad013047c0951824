// Feature tracking, rotation estimate, trajectory smoothing and the renderer's correction.
#include "stitcher/analysis/video_stabilisation.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

constexpr float kPi = 3.1415927f;

// Exchanges y and z between the stabiliser's sphere axes and the renderer's.
const cv::Mat& axisSwap() {
  // Built once and shared by reference, so callers must not write to it. The matrix is its own
  // inverse, which is why stabilizeMatrix can use it on both sides.
  static const cv::Mat p = (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, 0, 1, 0, 1, 0);
  return p;
}

// The flow tracker needs two images of equal size and type; checking here turns a mismatch into an
// identity motion instead of an OpenCV exception.
bool trackable(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && !b.empty() && a.type() == CV_8UC1 && b.type() == CV_8UC1 && a.size() == b.size() &&
         a.cols >= 8 && a.rows >= 8;
}

}  // namespace

// Must follow each change of matrix.R, as nothing else keeps the angles in step. x and z come back
// within ±π, so they jump when the rotation passes half a turn; motionSmoothing undoes those
// jumps.
void TransformParams::setupAngle() {
  const cv::Mat a = dcm2angle(matrix.R);
  x = a.at<float>(0);
  y = a.at<float>(1);
  z = a.at<float>(2);
}

// Leaves matrix.T alone. OpenCV may reuse the old buffer of matrix.R for the product, so anyone
// keeping the earlier rotation needs a clone.
void TransformParams::setupMatrix() { matrix.R = rotz(z) * roty(y) * rotx(x); }

VideoStabilisation::VideoStabilisation(float scale_) : scale(scale_) {}

void VideoStabilisation::MotionEstimation(const cv::Mat& previous, const cv::Mat& current) {
  std::vector<cv::Point2f> p, c;
  MotionEstimation(previous, current, p, c);
}

void VideoStabilisation::MotionEstimation(const cv::Mat& previous, const cv::Mat& current,
                                          std::vector<cv::Point2f>& previousPoints,
                                          std::vector<cv::Point2f>& currentPoints) {
  // Cleared before the check, so a rejected image pair leaves both lists empty and no points of an
  // earlier call remain.
  previousPoints.clear();
  currentPoints.clear();
  if (!trackable(previous, current)) {
    motion = TransformMatrix{};
    return;
  }
  std::vector<cv::Point2f> corners;
  // At most 200 corners, at least 30 pixels apart, which spreads them over the picture. The Harris
  // detector is off, so the final 0.04 has no effect.
  cv::goodFeaturesToTrack(previous, corners, 200, 0.01, 30, cv::noArray(), 3, false, 0.04);
  if (!corners.empty()) {
    std::vector<cv::Point2f> tracked;
    std::vector<uchar> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(previous, current, corners, tracked, status, error, cv::Size(21, 21), 3,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
    for (size_t i = 0; i < corners.size(); ++i) {
      // A zero status means that the flow of this corner was not found. Skipping it in both lists
      // keeps entry i of one paired with entry i of the other.
      if (!status[i]) continue;
      previousPoints.push_back(corners[i]);
      currentPoints.push_back(tracked[i]);
    }
  }
  // Also called when no corner was found: the empty lists then reset `motion` to identity, so the
  // previous frame's motion is not applied again.
  calcRotationParams(previousPoints, currentPoints, previous.cols, previous.rows);
}

void VideoStabilisation::MotionEstimation(const cv::Mat& previous, cv::Mat& current, bool draw) {
  if (previous.empty() || current.empty() || previous.type() != CV_8UC3 || current.type() != CV_8UC3) {
    motion = TransformMatrix{};
    return;
  }
  cv::Mat previousGrey, currentGrey;
  cv::cvtColor(previous, previousGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(current, currentGrey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> p, c;
  MotionEstimation(previousGrey, currentGrey, p, c);
  // Drawn after the estimate, which works on the grey copies, so the marks do not affect it. They
  // stay in `current`, though, and would be tracked if that image were passed as `previous` next
  // time.
  if (draw) drawOpticalFlow(current, p, c);
}

void VideoStabilisation::calcRotationParams(const std::vector<cv::Point2f>& previousPoints,
                                            const std::vector<cv::Point2f>& currentPoints, int width, int height) {
  const size_t n = std::min(previousPoints.size(), currentPoints.size());
  // Three pairs are the fewest that fix a rotation; with fewer the frame counts as still.
  if (n < 3 || width <= 0 || height <= 0) {
    motion = TransformMatrix{};
    return;
  }
  std::vector<cv::Point3f> first, second;
  first.reserve(n);
  second.reserve(n);
  // The tracker's sub-pixel positions are kept: rounding them to whole pixels would bias every
  // estimate by up to half a pixel (0.3° at 576 columns) whenever the whole picture moves by a
  // fraction of a pixel, as it does in a slow pan, and the bias adds up along the trajectory.
  for (size_t i = 0; i < n; ++i) {
    first.push_back(xy2spherical(previousPoints[i], width, height));
    second.push_back(xy2spherical(currentPoints[i], width, height));
  }
  motion = absoluteOrientationQuaternion(first, second, 0);

  // Near the poles an equirectangular picture is stretched so much that the tracker loses a few
  // points, by degrees; the least-squares rotation follows them. Pairs that disagree with the
  // estimate by more than three times the median disagreement are dropped and the rotation is
  // estimated again from the rest (twice, as the first estimate is itself pulled off).
  for (int round = 0; round < 2 && first.size() >= 6; ++round) {
    std::vector<double> residual(first.size());
    const cv::Matx33f R(motion.R);
    // The residual is the chord between the rotated first vector and the second one, for small
    // errors about the angle in radians. T plays no part in it.
    for (size_t i = 0; i < first.size(); ++i) residual[i] = cv::norm(R * cv::Vec3f(first[i]) - cv::Vec3f(second[i]));
    // nth_element reorders its input, so it works on a copy; residual[i] must still belong to pair
    // i below.
    std::vector<double> sorted = residual;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    // A median of 0.002 gives a limit of 0.006. The floor of 1e-4 matters when nearly all pairs
    // agree: a median close to 0 would otherwise reject good pairs over rounding noise.
    const double threshold = std::max(3.0 * sorted[sorted.size() / 2], 1e-4);
    std::vector<cv::Point3f> keptFirst, keptSecond;
    for (size_t i = 0; i < first.size(); ++i) {
      if (residual[i] > threshold) continue;
      keptFirst.push_back(first[i]);
      keptSecond.push_back(second[i]);
    }
    // With nothing dropped, another estimate would repeat the last one; with fewer than three
    // pairs left, the estimate already in `motion` is kept.
    if (keptFirst.size() == first.size() || keptFirst.size() < 3) break;
    first.swap(keptFirst);
    second.swap(keptSecond);
    motion = absoluteOrientationQuaternion(first, second, 0);
  }
}

TransformMatrix VideoStabilisation::absoluteOrientationQuaternion(const std::vector<cv::Point3f>& first,
                                                                  const std::vector<cv::Point3f>& second, int mode) {
  (void)mode;
  TransformMatrix result;
  const size_t n = std::min(first.size(), second.size());
  // No pairs: the default result, identity and zero translation, is returned.
  if (n == 0) return result;
  cv::Point3d c1(0, 0, 0), c2(0, 0, 0);
  for (size_t i = 0; i < n; ++i) {
    c1 += cv::Point3d(first[i]);
    c2 += cv::Point3d(second[i]);
  }
  c1 *= 1.0 / static_cast<double>(n);
  c2 *= 1.0 / static_cast<double>(n);

  // Cross-covariance S[a][b] = Σ p_a q_b of the centred pairs, and the spreads for the scale.
  double S[3][3] = {};
  double spread1 = 0, spread2 = 0;
  for (size_t i = 0; i < n; ++i) {
    // Subtracting the centroids removes any common shift, so the rotation can be solved on its own
    // and T derived from it afterwards.
    const cv::Point3d p = cv::Point3d(first[i]) - c1;
    const cv::Point3d q = cv::Point3d(second[i]) - c2;
    const double pa[3] = {p.x, p.y, p.z}, qa[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) S[a][b] += pa[a] * qa[b];
    spread1 += p.dot(p);
    spread2 += q.dot(q);
  }
  const double sxx = S[0][0], sxy = S[0][1], sxz = S[0][2], syx = S[1][0], syy = S[1][1], syz = S[1][2],
               szx = S[2][0], szy = S[2][1], szz = S[2][2];
  // The unit quaternion that best aligns the pairs is the eigenvector of the largest eigenvalue of
  // this matrix. cv::eigen expects a symmetric matrix, so any change to an entry must be mirrored.
  // If both sets are equal, S is symmetric, the rest of the first row is 0 and (±1, 0, 0, 0), no
  // rotation, is an eigenvector.
  const cv::Mat N = (cv::Mat_<double>(4, 4) << sxx + syy + szz, syz - szy, szx - sxz, sxy - syx,  //
                     syz - szy, sxx - syy - szz, sxy + syx, szx + sxz,                            //
                     szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy,                           //
                     sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz);
  cv::Mat values, vectors;
  if (!cv::eigen(N, values, vectors)) return result;
  // Eigenvalues come largest first; the first row is the quaternion (w, x, y, z).
  double w = vectors.at<double>(0, 0), x = vectors.at<double>(0, 1), y = vectors.at<double>(0, 2),
         z = vectors.at<double>(0, 3);
  const double norm = std::sqrt(w * w + x * x + y * y + z * z);
  // Written as a negation so that a NaN norm is caught too.
  if (!(norm > 0)) return result;
  w /= norm;
  x /= norm;
  y /= norm;
  z /= norm;
  // Each entry is a product of two quaternion components, so the arbitrary sign of the eigenvector
  // cancels out.
  const cv::Mat Rd = (cv::Mat_<double>(3, 3) << w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                      2 * (y * x + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),  //
                      2 * (z * x - w * y), 2 * (z * y + w * x), w * w - x * x - y * y + z * z);
  Rd.convertTo(result.R, CV_32F);
  // The scale is the ratio of the spreads about the centroids and enters T alone; R stays a pure
  // rotation. Coinciding first points have no spread, and 1 avoids dividing by zero.
  const double s = spread1 > 0 ? std::sqrt(spread2 / spread1) : 1.0;
  const cv::Mat c1m = (cv::Mat_<double>(3, 1) << c1.x, c1.y, c1.z);
  const cv::Mat c2m = (cv::Mat_<double>(3, 1) << c2.x, c2.y, c2.z);
  const cv::Mat T = c2m - s * (Rd * c1m);
  T.convertTo(result.T, CV_32F);
  return result;
}

void VideoStabilisation::motionSmoothing(int windowLength) {
  if (windowLength < 1) windowLength = 1;
  // Saved before setupAngle overwrites them; the unwrapping below compares old and new angles.
  const float previous[3] = {trajectory.x, trajectory.y, trajectory.z};
  // `motion` maps the previous frame to the current one, so it multiplies from the left. Each call
  // applies it once more, hence one call per estimate.
  trajectory.matrix.R = motion.R * trajectory.matrix.R;
  trajectory.setupAngle();
  const float current[3] = {trajectory.x, trajectory.y, trajectory.z};
  cv::Vec3f unwrapped;
  for (int i = 0; i < 3; ++i) {
    // A step from 3.1 to −3.1 differs by 6.2, so one turn is added and the angle continues as −3.1
    // + 6.283 = 3.183. The turns persist for later frames. Without them the mean of 3.1 and −3.1
    // would be 0, the opposite direction.
    if (std::abs(previous[i] - current[i]) > 5.235987755982989f) turns[i] += previous[i] > 0 ? 1.0f : -1.0f;
    unwrapped[i] = current[i] + turns[i] * 2.0f * kPi;
  }
  while (window.size() >= static_cast<size_t>(windowLength)) window.pop_front();
  // The loop above left at most windowLength − 1 entries, also after the length was reduced
  // between calls, so the window is never empty when the mean is divided by its size.
  window.push_back(unwrapped);
  cv::Vec3f mean(0, 0, 0);
  for (const cv::Vec3f& v : window) mean += v;
  mean *= 1.0f / static_cast<float>(window.size());
  smoothed.x = mean[0];
  smoothed.y = mean[1];
  smoothed.z = mean[2];
  // The mean may lie beyond ±π; sine and cosine are periodic, so the matrix is still right.
  smoothed.setupMatrix();
}

cv::Mat VideoStabilisation::stabilizeMatrix(float gain) const {
  // D is what the trajectory has beyond the smoothed path: D · smoothed = trajectory. Before the
  // first motionSmoothing both are identity, and so is the result.
  const cv::Mat D = trajectory.matrix.R * smoothed.matrix.R.t();
  // Scaling the angles instead of the matrix entries keeps the result a rotation: gain 0 gives
  // identity, gain 0.5 turns an angle of 0.1 into 0.05.
  const cv::Mat angles = dcm2angle(D) * gain;
  const float a = angles.at<float>(0), b = angles.at<float>(1), c = angles.at<float>(2);
  const cv::Mat S = rotz(-c) * roty(b) * rotx(a);
  // Swapping two axes reverses the sense of each turn, so the product equals roty(c) · rotz(−b) ·
  // rotx(−a) in the renderer's axes.
  return axisSwap() * S * axisSwap();
}

void VideoStabilisation::stabilizeMatrix(float gain, GLTK::Matrix3x3& out) const {
  const cv::Mat m = stabilizeMatrix(gain);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) out.m[j][i] = m.at<float>(i, j);
}

// In BGR order the previous points are green, the current ones red and the lines between them
// blue. Surplus points of the longer list are ignored.
void VideoStabilisation::drawOpticalFlow(cv::Mat& image, const std::vector<cv::Point2f>& previousPoints,
                                         const std::vector<cv::Point2f>& currentPoints) {
  const size_t n = std::min(previousPoints.size(), currentPoints.size());
  for (size_t i = 0; i < n; ++i) {
    cv::circle(image, previousPoints[i], 2, cv::Scalar(0, 255, 0), 1, cv::LINE_AA);
    cv::circle(image, currentPoints[i], 2, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    cv::line(image, previousPoints[i], currentPoints[i], cv::Scalar(255, 0, 0), 1, cv::LINE_AA);
  }
}
