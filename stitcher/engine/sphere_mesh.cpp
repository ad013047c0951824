#include "stitcher/engine/sphere_mesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "stitcher/engine/camera_afn_draw.h"

namespace {

constexpr double kPi = std::numbers::pi;

double wrapUnit(double x) { return x - std::floor(x); }

// Linear filtering of one channel run of a table with `count` texels: the two texels around `x` (in
// texels, centres at k + 0.5) and the weight of the second.
struct Taps {
  int first;
  int second;
  double weight;
};

Taps repeatTaps(double coordinate, int count) {
  const double x = wrapUnit(coordinate) * count - 0.5;
  const double base = std::floor(x);
  const int k = static_cast<int>(base);
  return {(k % count + count) % count, (k + 1) % count, x - base};
}

Taps clampTaps(double coordinate, int count) {
  const double x = std::clamp(coordinate, 0.0, 1.0) * count - 0.5;
  const double base = std::floor(x);
  const int k = static_cast<int>(base);
  return {std::clamp(k, 0, count - 1), std::clamp(k + 1, 0, count - 1), x - base};
}

}  // namespace

LensGrid::LensGrid(const CameraAfnDraw& mesh) {
  const auto& vertices = mesh.vertices();
  const int width = mesh.gridWidth(), height = mesh.gridHeight();
  if (width < 2 || height < 2 || vertices.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
  width_ = width;
  height_ = height;
  texcoords_.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    texcoords_.push_back({vertices[i].texcoord.u, vertices[i].texcoord.v});
  }
}

LensGrid::LensGrid(int width, int height, std::vector<GLTK::Vector2> texcoords) {
  if (width < 2 || height < 2 || texcoords.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
  width_ = width;
  height_ = height;
  texcoords_ = std::move(texcoords);
}

GLTK::Vector2 LensGrid::at(double s, double t) const {
  if (texcoords_.empty() || !std::isfinite(s) || !std::isfinite(t)) return {};
  // Column W − 1 stands for s = 1, the same direction as column 0.
  const double x = wrapUnit(s) * (width_ - 1);
  const double y = std::clamp(t, 0.0, 1.0) * (height_ - 1);
  const int c = std::min(static_cast<int>(x), width_ - 2);
  const int r = std::min(static_cast<int>(y), height_ - 2);
  const double fx = x - c, fy = y - r;
  const auto& p00 = texcoords_[static_cast<size_t>(r) * width_ + c];
  const auto& p01 = texcoords_[static_cast<size_t>(r) * width_ + c + 1];
  const auto& p10 = texcoords_[static_cast<size_t>(r + 1) * width_ + c];
  const auto& p11 = texcoords_[static_cast<size_t>(r + 1) * width_ + c + 1];
  const double u0 = p00.x + (p01.x - p00.x) * fx, u1 = p10.x + (p11.x - p10.x) * fx;
  const double v0 = p00.y + (p01.y - p00.y) * fx, v1 = p10.y + (p11.y - p10.y) * fx;
  return {static_cast<float>(u0 + (u1 - u0) * fy), static_cast<float>(v0 + (v1 - v0) * fy)};
}

void LensGrid::columnsAt(double t, std::vector<GLTK::Vector2>& columns) const {
  columns.resize(static_cast<size_t>(width_));
  if (texcoords_.empty()) return;
  const double y = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * (height_ - 1);
  const int r = std::min(static_cast<int>(y), height_ - 2);
  const double fy = y - r;
  for (int c = 0; c < width_; ++c) {
    const auto& top = texcoords_[static_cast<size_t>(r) * width_ + c];
    const auto& bottom = texcoords_[static_cast<size_t>(r + 1) * width_ + c];
    columns[static_cast<size_t>(c)] = {static_cast<float>(top.x + (bottom.x - top.x) * fy),
                                       static_cast<float>(top.y + (bottom.y - top.y) * fy)};
  }
}

SeamOffsets seamOffsetsAt(const SeamTable& table, double s, double t) {
  const Taps column = repeatTaps(s, kSeamBlocks);
  const Taps row = clampTaps(t, kSeamTableRows);
  double value[4];
  for (int i = 0; i < 4; ++i) {
    const auto texel = [&](int r, int c) {
      return static_cast<double>(std::clamp(table[static_cast<size_t>((r * kSeamBlocks + c) * 4 + i)], 0.0f, 1.0f));
    };
    const double top = texel(row.first, column.first) + (texel(row.first, column.second) - texel(row.first, column.first)) * column.weight;
    const double bottom =
        texel(row.second, column.first) + (texel(row.second, column.second) - texel(row.second, column.first)) * column.weight;
    value[i] = (top + (bottom - top) * row.weight - 0.5) / 24.0;
  }
  return {static_cast<float>(value[0]), static_cast<float>(value[1]), static_cast<float>(value[2]),
          static_cast<float>(value[3])};
}

int sphereMeshColumns(int width) {
  return std::max(8, static_cast<int>(std::ceil(2 * kPi * std::cbrt(std::max(width, 1) / 8.0))));
}

namespace {

// The exact mapping at one output point.
struct Sample {
  GLTK::Vector2 a, b;  // source texture coordinates through lens A and lens B
  float seam = 0.0f;
};

// The output direction's trigonometry of one lattice row (cos θ0, sin θ0) or column (cos φ0, sin φ0),
// worked out once per row and column instead of at every point.
struct Turn {
  double c, s;
};

Sample sampleAt(const SphereMeshInputs& in, Turn row, Turn column) {
  const auto& m = in.rotation.m;
  const double d[3] = {row.c * column.c, row.s, row.c * column.s};
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = m[k][0] * d[0] + m[k][1] * d[1] + m[k][2] * d[2];
  const double theta = std::asin(std::clamp(p[1], -1.0, 1.0));
  const double phi = std::atan2(p[2], p[0]);
  const double s1 = wrapUnit(phi / (2 * kPi));
  const double t1 = 0.5 - theta / kPi;

  SeamOffsets o;
  if (in.seam != nullptr) o = seamOffsetsAt(*in.seam, s1, t1);
  Sample sample;
  if (in.lensA != nullptr) sample.a = in.lensA->at(s1 - o.ax / 2, t1 - o.ay / 2);
  if (in.lensB != nullptr) sample.b = in.lensB->at(s1 + o.bx / 2, t1 + o.by / 2);
  sample.seam = static_cast<float>(2 * t1 - 1);
  return sample;
}

struct Vec2d {
  double u, v;
};
Vec2d operator+(Vec2d a, Vec2d b) { return {a.u + b.u, a.v + b.v}; }
Vec2d operator-(Vec2d a, Vec2d b) { return {a.u - b.u, a.v - b.v}; }
Vec2d operator*(double k, Vec2d a) { return {k * a.u, k * a.v}; }
Vec2d of(GLTK::Vector2 p) { return {p.x, p.y}; }

// Appends one cell of one lens: `lattice(dx, dy)` gives the lens's coordinate at the cell's corners
// (dx, dy in {0, 2}), edge middles and centre (1).
template <typename Lattice>
void appendCell(SphereMesh& mesh, bool blended, const float (&x)[2], const float (&y)[2], const float (&seam)[2][2],
                Lattice lattice) {
  const Vec2d c00 = lattice(0, 0), c10 = lattice(2, 0), c01 = lattice(0, 2), c11 = lattice(2, 2);
  const Vec2d twist = c11 - c10 - c01 + c00;
  // Each bulge: how far the mapping passes the straight line at the middles of the two edges along
  // that axis, averaged; a quadratic ξ(1 − ξ) · 4 · that passes through it.
  const Vec2d bulgeX = 2.0 * ((lattice(1, 0) - 0.5 * (c00 + c10)) + (lattice(1, 2) - 0.5 * (c01 + c11)));
  const Vec2d bulgeY = 2.0 * ((lattice(0, 1) - 0.5 * (c00 + c01)) + (lattice(2, 1) - 0.5 * (c10 + c11)));
  const Vec2d alongX = c10 - c00 + bulgeX, alongY = c01 - c00 + bulgeY;

  const uint32_t first = static_cast<uint32_t>(mesh.vertices.size());
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const Vec2d linear = c00 + static_cast<double>(i) * alongX + static_cast<double>(j) * alongY;
      SphereVertex vertex;
      vertex.x = x[i];
      vertex.y = y[j];
      vertex.u = static_cast<float>(linear.u);
      vertex.v = static_cast<float>(linear.v);
      vertex.seam = seam[j][i];
      vertex.xi = static_cast<float>(i);
      vertex.eta = static_cast<float>(j);
      const Vec2d firstPart = static_cast<double>(j) * twist - static_cast<double>(i) * bulgeX;
      const Vec2d secondPart = static_cast<double>(j) * bulgeY;
      vertex.curve[0] = static_cast<float>(firstPart.u);
      vertex.curve[1] = static_cast<float>(firstPart.v);
      vertex.curve[2] = static_cast<float>(secondPart.u);
      vertex.curve[3] = static_cast<float>(secondPart.v);
      mesh.vertices.push_back(vertex);
    }
  }
  const uint32_t cell[6] = {first, first + 1, first + 3, first, first + 3, first + 2};
  auto& list = blended ? mesh.blended : mesh.opaque;
  list.insert(list.end(), cell, cell + 6);
}

}  // namespace

bool rotationIsFinite(const GLTK::Matrix3x3& rotation) {
  for (const auto& row : rotation.m) {
    for (const float value : row) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

bool buildSphereMeshes(const SphereMeshInputs& in, SphereMeshes& out) {
  if (!rotationIsFinite(in.rotation)) return false;
  const int columns = std::max(1, in.columns), rows = std::max(1, in.rows);
  // The exact mapping on the half-cell lattice: corners, edge middles and centres of all cells.
  const size_t stride = 2 * static_cast<size_t>(columns) + 1;
  // Kept per thread across frames: a frame's build allocates nothing once the first has sized it.
  static thread_local std::vector<Sample> lattice;
  static thread_local std::vector<Turn> turns;
  lattice.resize(stride * (2 * static_cast<size_t>(rows) + 1));
  turns.resize(stride);
  for (int i = 0; i <= 2 * columns; ++i) {
    const double phi0 = 2 * kPi * (static_cast<double>(i) / (2.0 * columns));
    turns[static_cast<size_t>(i)] = {std::cos(phi0), std::sin(phi0)};
  }
  for (int j = 0; j <= 2 * rows; ++j) {
    const double theta0 = kPi / 2 - kPi * (static_cast<double>(j) / (2.0 * rows));
    const Turn row{std::cos(theta0), std::sin(theta0)};
    for (int i = 0; i <= 2 * columns; ++i) {
      lattice[static_cast<size_t>(j) * stride + static_cast<size_t>(i)] = sampleAt(in, row, turns[static_cast<size_t>(i)]);
    }
  }

  for (SphereMesh* mesh : {&out.lensA, &out.lensB}) {
    mesh->vertices.clear();
    mesh->opaque.clear();
    mesh->blended.clear();
  }
  // The fragments' seam value is interpolated between the cell's corners, so it stays between their
  // lowest and highest: a cell goes to each lens whose weight is above 0 at some corner. Only the
  // band's cells need blending.
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const auto at = [&](int dx, int dy) -> const Sample& {
        return lattice[static_cast<size_t>(2 * j + dy) * stride + static_cast<size_t>(2 * i + dx)];
      };
      const float seam[2][2] = {{at(0, 0).seam, at(2, 0).seam}, {at(0, 2).seam, at(2, 2).seam}};
      const float low = std::min({seam[0][0], seam[0][1], seam[1][0], seam[1][1]});
      const float high = std::max({seam[0][0], seam[0][1], seam[1][0], seam[1][1]});
      const bool showsA = low < kSeamBandHalfWidth;
      const bool showsB = high > -kSeamBandHalfWidth;
      const float x[2] = {static_cast<float>(2.0 * i / columns - 1), static_cast<float>(2.0 * (i + 1) / columns - 1)};
      const float y[2] = {static_cast<float>(2.0 * j / rows - 1), static_cast<float>(2.0 * (j + 1) / rows - 1)};
      if (showsA) appendCell(out.lensA, false, x, y, seam, [&](int dx, int dy) { return of(at(dx, dy).a); });
      if (showsB) appendCell(out.lensB, showsA, x, y, seam, [&](int dx, int dy) { return of(at(dx, dy).b); });
    }
  }
  return true;
}
