// The geometry every camsynth movie is made with, and that the stitcher's tests must match.
//
// World frame (right-handed, metres are irrelevant, only directions count):
//   +X  the horizon at longitude 0 (where the world's marker stands),
//   +Y  the horizon at longitude -90° (to the left when facing longitude 0),
//   +Z  the zenith.
// A direction has longitude λ (positive to the right as seen from the centre, facing longitude 0
// with the zenith up) and latitude φ (positive up):  d(λ, φ) = (cosφ·cosλ, −cosφ·sinλ, sinφ).
//
// Equirectangular pictures (the --expect output, and what a perfect stitch produces), W × H with
// W = 2H: pixel (column x, row y) has its centre at
//   λ = ((x + 0.5) / W − 0.5) · 360°,   φ = (0.5 − (y + 0.5) / H) · 180°,
// so longitude 0 is the middle column, longitude grows to the right, and the first row is the
// zenith (no flip, no mirror).
//
// Camera body frame: the same axes for a level camera that faces longitude 0:
//   +Xc  optical axis of the FRONT lens,  −Xc  optical axis of the BACK lens,
//   +Yc  the camera's left,                +Zc  the camera's top.
// Orientation R maps camera directions to world directions, d_world = R · d_cam, with
//   R = Rz(−yaw) · Ry(−pitch) · Rx(roll)      (Rk(a): right-handed rotation by a about axis k)
//   yaw   > 0  the front lens turns right, toward positive longitude (the camera turning);
//   pitch > 0  the front lens tips up, toward the zenith;
//   roll  > 0  the camera's right side goes down (clockwise, seen from behind the front lens).
// Roll and pitch are applied first (the tilt), yaw last (the heading).
//
// Dual-fisheye frame, W × H with W = 2H: the LEFT half (columns 0 … H−1) is the FRONT lens, the
// RIGHT half the BACK lens. Each lens image is a circle of radius H/2 centred in its H × H square
// (centre at (H/2, H/2) in pixel-edge coordinates, pixel centres at +0.5). Inside the circle the
// picture is what that lens sees, upright and not mirrored: image up is the camera's top (+Zc),
// image right is the lens's own right (−Yc for the front lens, +Yc for the back lens).
// The lens model is ideal equidistant: a ray at angle θ from the optical axis lands at distance
//   r = f · θ  from the circle's centre, with  f = (H/2) / (fov/2)  (fov in radians, 200° default),
// so the circle's rim is θ = fov/2 and the two lenses overlap by (fov − 180°) around the seam,
// which is the camera's YZ plane. Outside the circle the frame is black.
#pragma once

#include "tools/camsynth/geometry.h"

namespace camsynth {

// Direction of longitude/latitude in radians.
Vec3 directionFromLonLat(double longitude, double latitude);
// Longitude in [−π, π] and latitude in [−π/2, π/2] of a unit direction.
void lonLatFromDirection(Vec3 d, double& longitude, double& latitude);
// Centre direction of an equirectangular pixel.
Vec3 equirectDirection(int column, int row, int width, int height);

// Camera attitude in degrees, in the sense documented above.
struct Attitude {
  double roll = 0;
  double pitch = 0;
  double yaw = 0;
};

// Camera-to-world rotation of an attitude.
Mat3 cameraToWorld(const Attitude& attitude);

}  // namespace camsynth
