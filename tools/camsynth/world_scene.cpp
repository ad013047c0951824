// The procedural world: analytic colours, evaluated once per texel when the world texture is built.
#include "tools/camsynth/world_scene.h"

#include <algorithm>
#include <cmath>

#include "tools/camsynth/camera_model.h"

namespace camsynth {
namespace {

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h = (h << 17) | (h >> 15);
  h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

}  // namespace

// Trilinear value noise in [−1, 1], continuous everywhere (no seams at the texture's cube edges).
double WorldScene::valueNoise(Vec3 p) const {
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
  const double tx = smoothstep(0, 1, p.x - fx), ty = smoothstep(0, 1, p.y - fy), tz = smoothstep(0, 1, p.z - fz);
  auto v = [&](int dx, int dy, int dz) { return hash3(ix + dx, iy + dy, iz + dz, seed_) * (2.0 / 4294967295.0) - 1.0; };
  const double x00 = v(0, 0, 0) + (v(1, 0, 0) - v(0, 0, 0)) * tx;
  const double x10 = v(0, 1, 0) + (v(1, 1, 0) - v(0, 1, 0)) * tx;
  const double x01 = v(0, 0, 1) + (v(1, 0, 1) - v(0, 0, 1)) * tx;
  const double x11 = v(0, 1, 1) + (v(1, 1, 1) - v(0, 1, 1)) * tx;
  const double y0 = x00 + (x10 - x00) * ty, y1 = x01 + (x11 - x01) * ty;
  return y0 + (y1 - y0) * tz;
}

Rgb WorldScene::colour(Vec3 d) const {
  double lon = 0, lat = 0;
  lonLatFromDirection(d, lon, lat);
  const double lonDeg = lon / kDegree, latDeg = lat / kDegree;

  // Sky above, ground below, with a hue that drifts slowly around the horizon.
  const Rgb sky = {90.0 + 40.0 * std::cos(lon), 150.0 + 30.0 * std::sin(lon), 225.0};
  const Rgb ground = {150.0 + 30.0 * std::sin(lon + 1.0), 120.0, 70.0 + 30.0 * std::cos(lon)};
  const Rgb zenith = {200, 215, 245};
  const Rgb nadir = {70, 60, 50};
  Rgb c = latDeg >= 0 ? mix(sky, zenith, smoothstep(30, 90, latDeg)) : mix(ground, nadir, smoothstep(-30, -90, latDeg));

  // Large soft-edged checkers: 30° cells whose edges blur over about 3°.
  const double checker = std::sin(lon * 6.0) * std::sin(lat * 6.0 + 0.5 * kPi);
  const double light = 0.75 + 0.25 * smoothstep(-0.25, 0.25, checker);
  c = {c.r * light, c.g * light, c.b * light};

  // Fine texture: two octaves of noise, a few levels deep, to give trackers corners to hold on to.
  const double fine = 14.0 * valueNoise(60.0 * d) + 8.0 * valueNoise(180.0 * d);
  c = {c.r + fine, c.g + fine, c.b + fine};

  // Horizon: a dark band at latitude 0 with soft edges.
  const double horizon = 1.0 - smoothstep(kHorizonHalfWidth * 0.5, kHorizonHalfWidth * 1.5, std::abs(latDeg));
  c = mix(c, Rgb{20, 20, 20}, horizon);

  // Marker at longitude 0, from the horizon up to kMarkerTop: only above, so a vertical flip shows.
  if (latDeg > kHorizonHalfWidth && latDeg < kMarkerTop) {
    const double m = 1.0 - smoothstep(kMarkerHalfWidth * 0.7, kMarkerHalfWidth * 1.3, std::abs(lonDeg - kMarkerLongitude));
    c = mix(c, Rgb{230, 20, 20}, m);
  }
  // Yellow disc to the right of the marker, so a mirror shows.
  const Vec3 discCentre = directionFromLonLat(kDiscLongitude * kDegree, kDiscLatitude * kDegree);
  const double angle = std::acos(std::clamp(dot(d, discCentre), -1.0, 1.0)) / kDegree;
  c = mix(c, Rgb{245, 220, 30}, 1.0 - smoothstep(kDiscRadius - 0.5, kDiscRadius + 0.5, angle));

  return {std::clamp(c.r, 0.0, 255.0), std::clamp(c.g, 0.0, 255.0), std::clamp(c.b, 0.0, 255.0)};
}

}  // namespace camsynth
