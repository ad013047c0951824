// Resampling of the older generation's lens-A table onto the seam frame.
#include "stitcher/engine/normalized_afn.h"

#include <cmath>

namespace {

// The entry count is checked besides the dimensions, because they are separate fields that could
// disagree.
bool isGrid(const NormalizedAfn& t) {
  return t.width == RotateAffineTable::kWidth && t.height == RotateAffineTable::kHeight &&
         t.entries.size() == RotateAffineTable::kWidth * RotateAffineTable::kHeight;
}

float clamp01(float value) {
  if (!(value >= 0.0f)) return 0.0f;  // NaN as well
  return value > 1.0f ? 1.0f : value;
}

}  // namespace

void RotateAffineTable::initTable(NormalizedAfn& table) {
  table.resize(kWidth, kHeight);
  for (uint64_t i = 0; i < kHeight; ++i)
    for (uint64_t j = 0; j < kWidth; ++j) table.at(j, i) = {static_cast<float>(j) * kStepU, static_cast<float>(i) * kStepV};
}

// Turns each grid direction by the angles (radians), records where it lands as a normalised
// lookup, then resamples the source there. On a wrong-sized source it returns false before
// touching the result.
bool RotateAffineTable::rotateAfnTable(const NormalizedAfn& source, const GLTK::Vector3& angles, NormalizedAfn& result) {
  if (!isGrid(source)) return false;
  NormalizedAfn lookup;
  // This only sizes the grid, as the loops below replace each entry.
  initTable(lookup);
  const float b = angles.y, c = angles.z;
  const float cb = std::cos(b), sb = std::sin(b), cc = std::cos(c), sc = std::sin(c);
  // The product of a turn by c about x, applied first, and a turn by b about y.
  const float r[3][3] = {{cb, sb * sc, sb * cc}, {0.0f, cc, -sc}, {-sb, cb * sc, cb * cc}};
  constexpr float kTwoPi = 6.2831855f;
  constexpr float kPi = 3.1415927f;
  for (uint64_t i = 0; i < kHeight; ++i) {
    const float theta = static_cast<float>(i) * kAngleStep;
    for (uint64_t j = 0; j < kWidth; ++j) {
      const float phi = static_cast<float>(j) * kAngleStep;
      const float d[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
      const float x = r[0][0] * d[0] + r[0][1] * d[1] + r[0][2] * d[2];
      const float y = r[1][0] * d[0] + r[1][1] * d[1] + r[1][2] * d[2];
      const float z = r[2][0] * d[0] + r[2][1] * d[1] + r[2][2] * d[2];
      float azimuth = std::atan2(y, x);
      // atan2 gives −π to π, while the table runs from 0 to 2π: −π/2 becomes 3π/2, stored as 0.75.
      if (azimuth < 0.0f) azimuth += kTwoPi;
      // A tiny negative angle plus 2π can round to 2π itself; this brings it back to 0.
      if (azimuth >= kTwoPi) azimuth -= kTwoPi;
      // Rounding can push z just past ±1, where acos would return NaN.
      const float polar = std::acos(z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z));
      lookup.at(j, i) = {azimuth / kTwoPi, polar / kPi};
    }
  }
  // The resampling works in place, so the result starts as the source's copy.
  result = source;
  return transrateAffineTable(lookup, result);
}

bool RotateAffineTable::transrateAffineTable(const NormalizedAfn& lookup, NormalizedAfn& table) {
  if (!isGrid(lookup) || !isGrid(table)) return false;
  // Entries are overwritten while later lookups still need the old values, hence the copy.
  const NormalizedAfn original = table;
  for (size_t k = 0; k < table.entries.size(); ++k) {
    bilinearFromTable(original, lookup.entries[k].x, lookup.entries[k].y, table.entries[k].x, table.entries[k].y);
  }
  return true;
}

bool RotateAffineTable::bilinearFromTable(const NormalizedAfn& table, float u, float v, float& outU, float& outV) {
  outU = outV = 0.0f;
  if (!isGrid(table)) return false;
  // Scaling by the last index makes 1 land on the last column: with 113 columns, u = 0.31 gives
  // 34.72, so column 34 with weight 0.72 for its neighbour.
  const float su = clamp01(u) * static_cast<float>(kWidth - 1);
  const float sv = clamp01(v) * static_cast<float>(kHeight - 1);
  const uint64_t column = static_cast<uint64_t>(std::floor(su));
  const uint64_t row = static_cast<uint64_t>(std::floor(sv));
  const float fu = su - static_cast<float>(column);
  const float fv = sv - static_cast<float>(row);
  // The last column repeats the first, so the neighbour after column 112 is column 1.
  const uint64_t right = (column % (kWidth - 1)) + 1;
  // The rows do not wrap: at v = 1 the last row serves as its own neighbour, with weight 0.
  const uint64_t below = row + 1 < kHeight ? row + 1 : row;
  const GLTK::Vector2& a = table.at(column, row);
  const GLTK::Vector2& b = table.at(right, row);
  const GLTK::Vector2& c = table.at(column, below);
  const GLTK::Vector2& d = table.at(right, below);
  const float topU = a.x + (b.x - a.x) * fu, topV = a.y + (b.y - a.y) * fu;
  const float bottomU = c.x + (d.x - c.x) * fu, bottomV = c.y + (d.y - c.y) * fu;
  outU = topU + (bottomU - topU) * fv;
  outV = topV + (bottomV - topV) * fv;
  return true;
}
