// Rendered pictures: the world's landmarks land where the lens model and the attitude put them, the
// expected equirectangular picture agrees with the fisheye frames, and threads change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tools/camsynth/frame_renderer.h"
#include "tools/camsynth/world_scene.h"

namespace camsynth {
namespace {

constexpr int kHeight = 400;

struct Scene {
  WorldTexture world{WorldScene(1), 200, 2};
  DualFisheye lenses{kHeight, 200};
  DirectionTable table = buildDirectionTable(lenses, 2);

  RgbImage fisheye(const Attitude& a, unsigned threads = 2) const {
    RgbImage img;
    img.resize(lenses.width(), lenses.height());
    renderFisheyeFrame(table, world, cameraToWorld(a), img, threads);
    return img;
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

bool isRed(const uint8_t* p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }
bool isYellow(const uint8_t* p) { return p[0] > 180 && p[1] > 160 && p[2] < 110; }
bool isDark(const uint8_t* p) { return p[0] < 70 && p[1] < 70 && p[2] < 70; }

const uint8_t* at(const RgbImage& img, double x, double y) {
  return img.at(static_cast<int>(x), static_cast<int>(y));
}

Vec3 worldPoint(double lonDeg, double latDeg) { return directionFromLonLat(lonDeg * kDegree, latDeg * kDegree); }

TEST(CamsynthRender, LandmarksAppearWhereTheLensAndAttitudeProjectThem) {
  const Attitude attitudes[] = {{0, 0, 0}, {10, 5, 0}, {0, 0, 90}, {-20, 12, -135}, {5, -30, 170}};
  for (const Attitude& a : attitudes) {
    const RgbImage img = scene().fisheye(a);
    const Mat3 worldToCamera = cameraToWorld(a).transposed();
    int checked = 0;
    for (Lens lens : {Lens::Front, Lens::Back}) {
      if (auto p = scene().lenses.project(lens, worldToCamera * worldPoint(0, 20))) {
        EXPECT_TRUE(isRed(at(img, p->x, p->y))) << "marker, yaw " << a.yaw;
        ++checked;
      }
      if (auto p = scene().lenses.project(lens, worldToCamera * worldPoint(20, 20))) {
        EXPECT_TRUE(isYellow(at(img, p->x, p->y))) << "disc, yaw " << a.yaw;
      }
      if (auto p = scene().lenses.project(lens, worldToCamera * worldPoint(60, 0))) {
        EXPECT_TRUE(isDark(at(img, p->x, p->y))) << "horizon, yaw " << a.yaw;
      }
    }
    EXPECT_GE(checked, 1) << "the marker is always in view of some lens";
  }
}

TEST(CamsynthRender, LevelFrontLensIsUprightAndUnmirrored) {
  const RgbImage img = scene().fisheye({0, 0, 0});
  const double c = kHeight / 2.0;
  // The marker stands above the horizon (top of the picture), the disc is to its right.
  EXPECT_TRUE(isRed(at(img, c, c - 40)));
  EXPECT_FALSE(isRed(at(img, c, c + 40)));
  const auto disc = scene().lenses.project(Lens::Front, worldPoint(20, 20));
  ASSERT_TRUE(disc.has_value());
  EXPECT_GT(disc->x, c);
  EXPECT_LT(disc->y, c);
  // The horizon of a level camera is the middle row of both circles; the corners are black.
  EXPECT_TRUE(isDark(at(img, c + 100, c)));
  EXPECT_TRUE(isDark(at(img, kHeight + c - 100, c)));
  const uint8_t* corner = img.at(1, 1);
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
}

TEST(CamsynthRender, ResultDoesNotDependOnTheNumberOfThreads) {
  const Attitude a{3, -7, 33};
  EXPECT_EQ(scene().fisheye(a, 1).pixels, scene().fisheye(a, 3).pixels);
}

TEST(CamsynthRender, FixedPointLookupStaysWithinTwoLevelsOfTheFloatLookup) {
  const WorldTexture& world = scene().world;
  srand(7);
  int worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const float x = rand() / float(RAND_MAX) * 2 - 1, y = rand() / float(RAND_MAX) * 2 - 1,
                z = rand() / float(RAND_MAX) * 2 - 1;
    if (x == 0 && y == 0 && z == 0) continue;
    float exact[3];
    uint8_t fast[3];
    world.sample(x, y, z, exact);
    const WorldTexture::Coord c = world.coord(x, y, z);
    world.fetch8(c.face, c.u, c.v, fast);
    for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, static_cast<int>(std::lround(std::fabs(exact[ch] - fast[ch]))));
  }
  EXPECT_LE(worst, 2);
}

TEST(CamsynthRender, ExpectedPictureMatchesTheFisheyeFramePixelForPixel) {
  // The ground truth and the frame come from the same world: a camera-frame equirectangular
  // picture sampled where each lens sees a direction must give the lens's colour there.
  const Attitude a{-6, 9, 40};
  const RgbImage img = scene().fisheye(a);
  RgbImage expected;
  expected.resize(2 * kHeight, kHeight);
  renderEquirect(scene().world, cameraToWorld(a), expected, 2);
  double total = 0;
  int count = 0;
  for (int row = 5; row < kHeight; row += 11) {
    for (int col = 3; col < 2 * kHeight; col += 13) {
      const Vec3 d = equirectDirection(col, row, 2 * kHeight, kHeight);
      const auto p = scene().lenses.project(d.x >= 0 ? Lens::Front : Lens::Back, d);
      if (!p) continue;
      const uint8_t* f = at(img, p->x, p->y);
      const uint8_t* e = expected.at(col, row);
      for (int ch = 0; ch < 3; ++ch) total += std::abs(f[ch] - e[ch]);
      count += 3;
    }
  }
  ASSERT_GT(count, 1000);
  EXPECT_LT(total / count, 6.0);  // the two pictures sample the texture at slightly different points
}

TEST(CamsynthRender, WorldViewPutsTheMarkerInTheMiddleColumnAboveTheHorizon) {
  RgbImage world;
  world.resize(720, 360);
  renderEquirect(scene().world, Mat3::identity(), world, 2);
  EXPECT_TRUE(isRed(world.at(360, 140)));           // longitude 0, latitude 20
  EXPECT_FALSE(isRed(world.at(360, 220)));          // nothing below the horizon
  EXPECT_TRUE(isYellow(world.at(400, 140)));        // the disc at longitude 20
  EXPECT_TRUE(isDark(world.at(100, 180)));          // horizon on the middle row
  // A camera turned right by 90° sees the marker at longitude −90 of its own frame.
  RgbImage turned;
  turned.resize(720, 360);
  renderEquirect(scene().world, cameraToWorld({0, 0, 90}), turned, 2);
  EXPECT_TRUE(isRed(turned.at(180, 140)));
}

}  // namespace
}  // namespace camsynth
