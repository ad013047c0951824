// Rotation and equirectangular helpers of the image stabiliser, on OpenCV 3 × 3 float matrices.
// Angles follow R = rotz(z) · roty(y) · rotx(x). The stabiliser's sphere: pixel (x, y) of a W × H
// equirectangular image has longitude x·2π/W − π and latitude π/2 − y·π/H, and the unit vector
// (cos λ · cos φ, sin λ · cos φ, sin φ).
#pragma once

#include <string>

#include <opencv2/core.hpp>

cv::Mat rotx(float a);
cv::Mat roty(float a);
cv::Mat rotz(float a);
// (x, y, z) as a 3 × 1 float matrix with R = rotz(z) · roty(y) · rotx(x); z is 0 at y = ±π/2.
cv::Mat dcm2angle(const cv::Mat& R);
// The rotation of three angles applied about the axes named by `order` ("ZYX", "ZYZ", "ZXY", "ZXZ",
// "YXZ", "YXY", "YZX", "YZY", "XYZ", "XZY", "XYX", "XZX"), as the product of the three single-axis
// rotations in that order: angle2dcm(z, y, x, "ZYX") = rotz(z) · roty(y) · rotx(x), the inverse of
// dcm2angle. An unknown order gives an empty matrix.
cv::Mat angle2dcm(float r1, float r2, float r3, const std::string& order);

// Unit vector of a pixel; components below 1e-5 in magnitude are zero.
cv::Point3f xy2spherical(cv::Point2f point, int width, int height);
// (longitude, latitude) of a pixel position.
cv::Point2f xy2latlong(float x, float y, int width, int height);
// Unit vector of a pixel position as a 3 × 1 float matrix; components below 1e-7 are zero.
cv::Mat xy2xyz(float x, float y, int width, int height);
// Pixel position in a 2·height × height image of a direction.
cv::Point2f XYZ2Image(const cv::Mat& vector, int height);
