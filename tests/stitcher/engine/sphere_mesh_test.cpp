// The per-frame output meshes: the lens-grid lookup, the seam warp as the filtered table gives it, the
// quadratic each cell carries against the exact mapping, and how cells divide between the lenses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

#include "stitcher/engine/sphere_mesh.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The source coordinate the shader computes inside a cell whose corners start at `first`: every
// attribute interpolated linearly over the cell, then the two products.
GLTK::Vector2 evaluate(const SphereMesh& mesh, uint32_t first, double xi, double eta) {
  const SphereVertex& v00 = mesh.vertices[first];
  const SphereVertex& v10 = mesh.vertices[first + 1];
  const SphereVertex& v01 = mesh.vertices[first + 2];
  const auto lerp = [&](auto member) { return member(v00) + xi * (member(v10) - member(v00)) + eta * (member(v01) - member(v00)); };
  const double x = lerp([](const SphereVertex& v) { return double(v.xi); });
  const double y = lerp([](const SphereVertex& v) { return double(v.eta); });
  double out[2];
  for (int k = 0; k < 2; ++k) {
    const double linear = lerp([k](const SphereVertex& v) { return double(k == 0 ? v.u : v.v); });
    const double firstPart = lerp([k](const SphereVertex& v) { return double(v.curve[k]); });
    const double secondPart = lerp([k](const SphereVertex& v) { return double(v.curve[2 + k]); });
    out[k] = linear + x * firstPart - y * secondPart;
  }
  return {static_cast<float>(out[0]), static_cast<float>(out[1])};
}

// Seam-frame (s, t) of an output point (s0, t0) turned by `m`.
void seamFrame(const GLTK::Matrix3x3& m, double s0, double t0, double& s1, double& t1) {
  const double theta0 = kPi / 2 - kPi * t0, phi0 = 2 * kPi * s0;
  const double d[3] = {std::cos(theta0) * std::cos(phi0), std::sin(theta0), std::cos(theta0) * std::sin(phi0)};
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = m.m[k][0] * d[0] + m.m[k][1] * d[1] + m.m[k][2] * d[2];
  s1 = std::atan2(p[2], p[0]) / (2 * kPi);
  s1 -= std::floor(s1);
  t1 = 0.5 - std::asin(std::clamp(p[1], -1.0, 1.0)) / kPi;
}

GLTK::Matrix3x3 rotation(double rollDeg, double pitchDeg, double yawDeg) {
  const double a = rollDeg * kPi / 180, b = pitchDeg * kPi / 180, c = yawDeg * kPi / 180;
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double rz[3][3] = {{std::cos(b), -std::sin(b), 0}, {std::sin(b), std::cos(b), 0}, {0, 0, 1}};
  const double ry[3][3] = {{std::cos(c), 0, -std::sin(c)}, {0, 1, 0}, {std::sin(c), 0, std::cos(c)}};
  GLTK::Matrix3x3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) sum += rx[i][k] * rz[k][l] * ry[l][j];
      m.m[i][j] = static_cast<float>(sum);
    }
  return m;
}

// An ideal equidistant 200° lens in one half of a dual-fisheye frame, sampled finely enough that the
// grid's own interpolation is negligible: lens A looks along the seam frame's t = 0 pole (right half),
// lens B along t = 1 (left half).
LensGrid fisheyeGrid(bool lensA, int width = 1441, int height = 721) {
  std::vector<GLTK::Vector2> texcoords;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double s = static_cast<double>(c) / (width - 1), t = static_cast<double>(r) / (height - 1);
      const double angle = lensA ? kPi * t : kPi * (1 - t);  // from the lens's axis
      const double radius = angle / (kPi * 100.0 / 180.0) * 0.5;  // of the half-frame's height
      const double x = radius * std::cos(2 * kPi * s), y = radius * std::sin(2 * kPi * s);
      texcoords.push_back({static_cast<float>((lensA ? 0.75 : 0.25) + x * 0.5), static_cast<float>(0.5 + y)});
    }
  return LensGrid(width, height, std::move(texcoords));
}

TEST(LensGrid, InterpolatesBetweenGridPointsWrapsAroundAndClampsThePoles) {
  // 3 columns (s = 0, 0.5, 1 ≡ 0) by 2 rows; u = column, v = 10 × row.
  LensGrid grid(3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 10}, {1, 10}, {2, 10}});
  struct Case {
    double s, t, u, v;
  } cases[] = {
      {0.0, 0.0, 0, 0},  {0.5, 1.0, 1, 10},  {0.25, 0.5, 0.5, 5}, {0.75, 0.25, 1.5, 2.5},
      {1.25, 0.0, 0.5, 0}, {-0.25, 1.0, 1.5, 10}, {0.5, -3.0, 1, 0},  {0.5, 7.0, 1, 10},
  };
  for (const Case& c : cases) {
    const GLTK::Vector2 p = grid.at(c.s, c.t);
    EXPECT_NEAR(p.x, c.u, 1e-6) << c.s << "," << c.t;
    EXPECT_NEAR(p.y, c.v, 1e-6) << c.s << "," << c.t;
  }
  EXPECT_TRUE(LensGrid(1, 5, std::vector<GLTK::Vector2>(5)).empty());
  EXPECT_TRUE(LensGrid(3, 3, std::vector<GLTK::Vector2>(8)).empty());
  EXPECT_EQ(LensGrid().at(0.3, 0.3).x, 0.0f);
}

TEST(SeamOffsets, FollowTheFilteredTable) {
  SeamTable neutral;
  neutral.fill(0.5f);
  for (double s : {0.0, 0.37, 0.99})
    for (double t : {0.0, 0.5, 1.0}) {
      const SeamOffsets o = seamOffsetsAt(neutral, s, t);
      EXPECT_EQ(o.ax, 0.0f);
      EXPECT_EQ(o.ay, 0.0f);
      EXPECT_EQ(o.bx, 0.0f);
      EXPECT_EQ(o.by, 0.0f);
    }

  // Block 3 measured a gap of 2 strip pixels along the seam and 1 across, at a width of 480; block 9
  // one far beyond what the table holds.
  float gx[kSeamBlocks] = {}, gy[kSeamBlocks] = {};
  gx[3] = 2;
  gy[3] = 1;
  gx[9] = 100;
  const SeamTable table = makeSeamTable(480, gx, gy);
  const double centre3 = 3.5 / kSeamBlocks, centre9 = 9.5 / kSeamBlocks;
  struct Case {
    double s, t;
    float ax, ay, bx, by;
  } cases[] = {
      // At the seam row both lenses move by the whole gap (each draw then takes half of it).
      {centre3, 0.5, 2.0f / 480, 1.0f / 240, 2.0f / 480, 1.0f / 240},
      // Deep in lens A's half its warp has faded out; lens B's rows there keep the value.
      {centre3, 0.1, 0, 0, 2.0f / 480, 1.0f / 240},
      // Deep in lens B's half, the other way round.
      {centre3, 0.9, 2.0f / 480, 1.0f / 240, 0, 0},
      // Halfway between the seam row and the next row centre.
      {centre3, 0.4, 1.0f / 480, 0.5f / 240, 2.0f / 480, 1.0f / 240},
      // Halfway between blocks 3 and 4 along the seam.
      {4.0 / kSeamBlocks, 0.5, 1.0f / 480, 0.5f / 240, 1.0f / 480, 0.5f / 240},
      // A gap beyond the table's range is held at its limit, 1/48.
      {centre9, 0.5, 1.0f / 48, 0, 1.0f / 48, 0},
      // The table wraps: block 13 and block 0 blend across s = 0.
      {0.0, 0.5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SeamOffsets o = seamOffsetsAt(table, c.s, c.t);
    EXPECT_NEAR(o.ax, c.ax, 1e-6) << c.s << "," << c.t;
    EXPECT_NEAR(o.ay, c.ay, 1e-6) << c.s << "," << c.t;
    EXPECT_NEAR(o.bx, c.bx, 1e-6) << c.s << "," << c.t;
    EXPECT_NEAR(o.by, c.by, 1e-6) << c.s << "," << c.t;
  }
}

// Inside every cell, the quadratic the shader evaluates stays near a tenth of a pixel of the exact
// lens mapping of the turned direction, at 3840 × 1920 and at a small size.
TEST(SphereMesh, CellsFollowTheCurvedLensMappingToAboutATenthOfAPixel) {
  const LensGrid lensA = fisheyeGrid(true), lensB = fisheyeGrid(false);
  for (int width : {3840, 768}) {
    SphereMeshInputs in;
    in.columns = sphereMeshColumns(width);
    in.rows = (in.columns + 1) / 2;
    in.rotation = rotation(10, 5, 30);
    in.lensA = &lensA;
    in.lensB = &lensB;
    SphereMeshes meshes;
    buildSphereMeshes(in, meshes);

    double worst = 0;
    for (const bool a : {true, false}) {
      const SphereMesh& mesh = a ? meshes.lensA : meshes.lensB;
      ASSERT_EQ(mesh.vertices.size() % 4, 0u);
      for (uint32_t first = 0; first < mesh.vertices.size(); first += 4) {
        const SphereVertex& v00 = mesh.vertices[first];
        const SphereVertex& v11 = mesh.vertices[first + 3];
        for (double xi : {0.0, 0.25, 0.5, 0.75, 1.0})
          for (double eta : {0.0, 0.3, 0.5, 0.8, 1.0}) {
            const double s0 = ((v00.x + xi * (v11.x - v00.x)) + 1) / 2, t0 = ((v00.y + eta * (v11.y - v00.y)) + 1) / 2;
            double s1, t1;
            seamFrame(in.rotation, s0, t0, s1, t1);
            // Only where the lens is inside its 200 degrees.
            if (a ? t1 > 0.55 : t1 < 0.45) continue;
            const GLTK::Vector2 exact = (a ? lensA : lensB).at(s1, t1);
            const GLTK::Vector2 mesh_ = evaluate(mesh, first, xi, eta);
            // Source pixels of a frame as wide as the output.
            worst = std::max({worst, std::abs(double(mesh_.x) - exact.x) * width, std::abs(double(mesh_.y) - exact.y) * width / 2});
          }
      }
    }
    std::printf("%d wide, %d cells across: worst %.3f px\n", width, in.columns, worst);
    EXPECT_LT(worst, 0.15) << width;
  }
}

// Every cell is drawn: by lens A alone below the band, by lens B alone above it, and by both inside it,
// lens B then blended; each lens shows its own seam-warped lookup.
TEST(SphereMesh, CellsDivideBetweenTheLensesAtTheSeamBand) {
  // Lenses that hand back the seam-frame point itself, so the warp shows directly.
  std::vector<GLTK::Vector2> identity;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) identity.push_back({c / 2.0f, r / 2.0f});
  const LensGrid grid(3, 3, identity);
  float gx[kSeamBlocks], gy[kSeamBlocks] = {};
  std::fill(std::begin(gx), std::end(gx), 4.0f);
  const SeamTable table = makeSeamTable(960, gx, gy);

  SphereMeshInputs in;
  in.columns = 16;
  in.rows = 64;
  in.seam = &table;
  in.lensA = &grid;
  in.lensB = &grid;
  SphereMeshes meshes;
  buildSphereMeshes(in, meshes);

  EXPECT_TRUE(meshes.lensA.blended.empty());
  auto cells = [](const std::vector<uint32_t>& list, const SphereMesh& mesh) {
    std::set<std::pair<float, float>> out;
    for (size_t k = 0; k < list.size(); k += 6) out.insert({mesh.vertices[list[k]].x, mesh.vertices[list[k]].y});
    return out;
  };
  const auto a = cells(meshes.lensA.opaque, meshes.lensA);
  const auto b = cells(meshes.lensB.opaque, meshes.lensB);
  const auto band = cells(meshes.lensB.blended, meshes.lensB);
  EXPECT_EQ(a.size() + b.size(), static_cast<size_t>(in.columns * in.rows));
  for (const auto& cell : band) EXPECT_TRUE(a.count(cell)) << "a band cell without lens A under it";
  for (const auto& cell : b) EXPECT_FALSE(a.count(cell));
  // Level camera, no turn: the seam is the middle row, the band 1% of the height wide: one cell row
  // either side of the middle here.
  EXPECT_EQ(band.size(), static_cast<size_t>(2 * in.columns));
  for (const auto& cell : band) EXPECT_TRUE(cell.second == 0.0f || std::abs(cell.second + 2.0f / in.rows) < 1e-6);

  // At the seam each lens looks half the gap (4 of 960 → 1/480 of the turn) away, in opposite
  // directions; far from it, no warp.
  const auto uAt = [](const SphereMesh& mesh, float y, float& u) {
    for (const SphereVertex& v : mesh.vertices)
      if (v.y == y && v.x == 0.0f && v.xi == 0.0f && v.eta == 0.0f) {
        u = v.u;
        return true;
      }
    return false;
  };
  float uA = 0, uB = 0, uFar = 0;
  ASSERT_TRUE(uAt(meshes.lensA, 0.0f, uA));
  ASSERT_TRUE(uAt(meshes.lensB, 0.0f, uB));
  EXPECT_NEAR(uA, 0.5 - 4.0 / 960 / 2, 1e-5);
  EXPECT_NEAR(uB, 0.5 + 4.0 / 960 / 2, 1e-5);
  ASSERT_TRUE(uAt(meshes.lensA, -0.75f, uFar));
  EXPECT_NEAR(uFar, 0.5, 1e-6);
}

TEST(SphereMesh, ColumnsGrowWithTheCubeRootOfTheWidth) {
  EXPECT_EQ(sphereMeshColumns(3840), 50);
  EXPECT_EQ(sphereMeshColumns(1920), 40);
  EXPECT_EQ(sphereMeshColumns(16), 8);
  EXPECT_EQ(sphereMeshColumns(0), 8);
}

}  // namespace

// A rotation that is not a number (a stabiliser gain or a sensor sample gone wrong) would reach the
// lens lookup as a grid index: the builder refuses it and keeps the meshes it had, and the lookup
// itself answers a non-finite point with nothing rather than reading outside its grid.
TEST(SphereMesh, ARotationThatIsNotFiniteIsRefused) {
  const LensGrid lensA = fisheyeGrid(true), lensB = fisheyeGrid(false);
  SphereMeshInputs in;
  in.columns = 16;
  in.rows = 8;
  in.rotation = rotation(10, 5, 30);
  in.lensA = &lensA;
  in.lensB = &lensB;
  SphereMeshes meshes;
  ASSERT_TRUE(buildSphereMeshes(in, meshes));
  const std::vector<SphereVertex> before = meshes.lensA.vertices;
  ASSERT_FALSE(before.empty());

  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    for (int element = 0; element < 9; element += 4) {
      SphereMeshInputs broken = in;
      broken.rotation.m[element / 3][element % 3] = bad;
      EXPECT_FALSE(rotationIsFinite(broken.rotation));
      EXPECT_FALSE(buildSphereMeshes(broken, meshes)) << element;
      ASSERT_EQ(meshes.lensA.vertices.size(), before.size());
      EXPECT_EQ(meshes.lensA.vertices.front().u, before.front().u);
    }
  }
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    const GLTK::Vector2 p = lensA.at(bad, 0.5), q = lensA.at(0.5, bad);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
  }
}
