// Seam strip rendering with known per-block shifts.
#include "tools/camsynth/seam_strips.h"

#include <algorithm>
#include <cmath>

namespace camsynth {
namespace {

// Draws matching pairs of seam pictures whose displacement is known exactly. Integer hashing feeds
// smooth noise, which the scene adds to the world's colour near the seam; the profile turns a time
// into one shift per block, and the renderer samples the scene's luminance once unshifted and once
// shifted. Randomness comes only from the seeds and positions, so the same inputs give the same
// pictures.
uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  uint32_t h = seed * 0x27D4EB2Fu + 0x165667B1u;
  h ^= static_cast<uint32_t>(x) * 0x9E3779B1u;
  h = (h << 11) | (h >> 21);
  h ^= static_cast<uint32_t>(y) * 0x85EBCA77u;
  h = (h << 15) | (h >> 17);
  h ^= static_cast<uint32_t>(z) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Trilinear value noise in [−1, 1].
double valueNoise(Vec3 p, uint32_t seed) {
  // floor, unlike a plain cast, keeps the fraction in [0, 1) for negative coordinates too: -0.3
  // gives cell -1 and fraction 0.7.
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
  const double tx = p.x - fx, ty = p.y - fy, tz = p.z - fz;
  auto v = [&](int dx, int dy, int dz) { return hash3(ix + dx, iy + dy, iz + dz, seed) * (2.0 / 4294967295.0) - 1.0; };
  const double x00 = v(0, 0, 0) + (v(1, 0, 0) - v(0, 0, 0)) * tx;
  const double x10 = v(0, 1, 0) + (v(1, 1, 0) - v(0, 1, 0)) * tx;
  const double x01 = v(0, 0, 1) + (v(1, 0, 1) - v(0, 0, 1)) * tx;
  const double x11 = v(0, 1, 1) + (v(1, 1, 1) - v(0, 1, 1)) * tx;
  const double y0 = x00 + (x10 - x00) * ty, y1 = x01 + (x11 - x01) * ty;
  return y0 + (y1 - y0) * tz;
}

// Dividing by 2^32 keeps the result below 1.
double unit(uint32_t seed, int index, int which) {
  return hash3(index, which, 7, seed) / 4294967296.0;
}

// Camera direction of a strip position (column and row in strip pixels, centres at +0.5).
Vec3 stripDirection(double column, double row, int width, int height) {
  const double pitch = 2.0 * kPi / width;
  const double around = column * pitch;
  // Half the height is the seam itself, and both axes use the same angle per pixel.
  const double across = (row - 0.5 * height) * pitch;
  return {std::sin(across), std::cos(across) * std::sin(around), std::cos(across) * std::cos(around)};
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace

Rgb SeamScene::colour(Vec3 d) const {
  Rgb c = world_.colour(d);
  // Rounding can push a unit vector's x just past 1, where asin would return NaN, hence the clamp.
  const double fromSeam = std::abs(std::asin(std::clamp(d.x, -1.0, 1.0))) / kDegree;
  if (fromSeam >= band_) return c;
  // Fades over the outer 2° of the band: with a band of 12°, a point 11° away gets 0.5 and one
  // within 10° gets the full texture.
  const double fade = std::clamp((band_ - fromSeam) / 2.0, 0.0, 1.0);
  const double blotches = 55.0 * valueNoise(40.0 * d, seed_ ^ 0x5EA3u) + 35.0 * valueNoise(120.0 * d, seed_ ^ 0xB10Cu);
  const double add = fade * blotches;
  return {std::clamp(c.r + add, 0.0, 255.0), std::clamp(c.g + add, 0.0, 255.0), std::clamp(c.b + add, 0.0, 255.0)};
}

double SeamScene::luminance(Vec3 d) const {
  const Rgb c = colour(d);
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

SeamShifts ParallaxProfile::at(double seconds, int width) const {
  const double scale = width / 2048.0;
  SeamShifts shifts{};
  for (int b = 0; b < kSeamBlocks; ++b) {
    const double phase = 2.0 * kPi * unit(seed, b, 0);
    const double t = 2.0 * kPi * seconds / periodSeconds + phase;
    shifts[static_cast<size_t>(b)] = {amplitudePixels * scale * std::sin(t),
                                      0.5 * amplitudePixels * scale * std::cos(t)};
  }
  // These overrides must follow the loop, which fills every block, including these four.
  shifts[5] = shifts[4];
  shifts[8] = shifts[9];
  shifts[6] = shifts[7] = SeamShift{};
  return shifts;
}

std::array<int, kSeamBlocks + 1> seamBlockEdges(int width) {
  const int blockWidth = width / kSeamBlocks;
  // For width 2048 the blocks are 146 wide, leaving 4 columns, so the outer two get 148 and the
  // edges run 0, 148, 294 … 1900, 2048. An even width leaves an even remainder, so the last edge
  // equals the width.
  const int edge = blockWidth + (width - kSeamBlocks * blockWidth) / 2;
  std::array<int, kSeamBlocks + 1> edges{};
  int x = 0;
  for (int b = 0; b < kSeamBlocks; ++b) {
    edges[static_cast<size_t>(b)] = x;
    x += (b == 0 || b == kSeamBlocks - 1) ? edge : blockWidth;
  }
  edges[kSeamBlocks] = x;
  return edges;
}

SeamStrips renderSeamStrips(const SeamScene& scene, const Mat3& cameraToWorld, int width, int templateHeight,
                            int searchHeight, const SeamShifts& shifts) {
  SeamStrips s;
  s.width = width;
  s.templateHeight = templateHeight;
  s.searchHeight = searchHeight;
  s.templatePixels.assign(static_cast<size_t>(width) * templateHeight, 0);
  s.searchPixels.assign(static_cast<size_t>(width) * searchHeight, 0);
  auto sample = [&](double column, double row) {
    return toByte(scene.luminance(cameraToWorld * stripDirection(column, row, width, templateHeight)));
  };
  for (int r = 0; r < templateHeight; ++r)
    for (int c = 0; c < width; ++c)
      s.templatePixels[static_cast<size_t>(r) * width + c] = sample(c + 0.5, r + 0.5);

  // Which block's shift each search column shows: unshifted first, then every block over its own
  // displaced range (wrapping around the circle).
  std::vector<SeamShift> columnShift(static_cast<size_t>(width));
  const auto edges = seamBlockEdges(width);
  for (int b = 0; b < kSeamBlocks; ++b) {
    const SeamShift shift = shifts[static_cast<size_t>(b)];
    const long first = std::lround(edges[static_cast<size_t>(b)] + shift.x);
    const long last = std::lround(edges[static_cast<size_t>(b) + 1] + shift.x);
    // A shift to the left can make c negative, and % keeps the sign, so the width is added before
    // the second %: -2 becomes 2046 at width 2048.
    for (long c = first; c < last; ++c) columnShift[static_cast<size_t>(((c % width) + width) % width)] = shift;
  }
  // Centres the template's rows in the search strip: with heights 32 and 64, search row 16 matches
  // template row 0.
  const int rowOffset = (searchHeight - templateHeight) / 2;
  for (int r = 0; r < searchHeight; ++r)
    for (int c = 0; c < width; ++c) {
      const SeamShift shift = columnShift[static_cast<size_t>(c)];
      // Subtracting the shift moves the content forwards: with a shift of 3, detail at template
      // column 500 appears at search column 503.
      s.searchPixels[static_cast<size_t>(r) * width + c] = sample(c + 0.5 - shift.x, r - rowOffset + 0.5 - shift.y);
    }
  return s;
}

std::vector<uint8_t> quarterStrip(const std::vector<uint8_t>& pixels, int width, int height) {
  const int w = width / 4, h = height / 4;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int sum = 0;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) sum += pixels[static_cast<size_t>(4 * r + dy) * width + 4 * c + dx];
      // Adding 8 rounds to the nearest value; the largest sum, 4080, still gives 255.
      out[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>((sum + 8) / 16);
    }
  return out;
}

}  // namespace camsynth
