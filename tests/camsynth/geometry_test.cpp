// The lens, frame-layout and attitude conventions that the stitcher's tests rely on.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/camera_motion.h"
#include "tools/camsynth/fisheye_lens.h"

namespace camsynth {
namespace {

void expectNear(Vec3 a, Vec3 b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CamsynthCameraModel, EquirectangularPixelsPutLongitudeZeroInTheMiddleAndTheZenithOnTop) {
  const int w = 360, h = 180;
  double lon = 0, lat = 0;
  lonLatFromDirection(equirectDirection(w / 2, h / 2, w, h), lon, lat);
  EXPECT_NEAR(lon / kDegree, 0.5, 1e-9);   // pixel centre half a degree right of 0
  EXPECT_NEAR(lat / kDegree, -0.5, 1e-9);  // and half a degree below the horizon
  lonLatFromDirection(equirectDirection(w / 2, 0, w, h), lon, lat);
  EXPECT_NEAR(lat / kDegree, 89.5, 1e-9);
  lonLatFromDirection(equirectDirection(w * 3 / 4, h / 2, w, h), lon, lat);
  EXPECT_NEAR(lon / kDegree, 90.5, 1e-9);  // right of the middle is positive longitude
  // Longitude 90 is to the right of longitude 0 seen from inside with the zenith up: −Y.
  expectNear(directionFromLonLat(90 * kDegree, 0), {0, -1, 0});
}

TEST(CamsynthCameraModel, AttitudeSignsMoveTheFrontAxisAndTheRightSideAsDocumented) {
  const Vec3 front{1, 0, 0}, right{0, -1, 0};
  double lon = 0, lat = 0;
  lonLatFromDirection(cameraToWorld({0, 0, 30}) * front, lon, lat);
  EXPECT_NEAR(lon / kDegree, 30, 1e-9);
  lonLatFromDirection(cameraToWorld({0, 20, 0}) * front, lon, lat);
  EXPECT_NEAR(lat / kDegree, 20, 1e-9);
  EXPECT_LT((cameraToWorld({15, 0, 0}) * right).z, -0.2);  // roll > 0: right side down
  // Tilt first, heading last: a pitched camera that turns keeps its pitch.
  lonLatFromDirection(cameraToWorld({0, 20, 90}) * front, lon, lat);
  EXPECT_NEAR(lon / kDegree, 90, 1e-9);
  EXPECT_NEAR(lat / kDegree, 20, 1e-9);
}

TEST(CamsynthFisheye, LayoutCentresAndRimsFollowTheEquidistantModel) {
  const DualFisheye lenses(1000, 200);
  EXPECT_EQ(lenses.width(), 2000);
  expectNear(*lenses.direction(500, 500), {1, 0, 0});    // left circle centre: front axis
  expectNear(*lenses.direction(1500, 500), {-1, 0, 0});  // right circle centre: back axis
  // Upright: above the centre is the camera's top for both lenses.
  EXPECT_GT(lenses.direction(500, 100)->z, 0.5);
  EXPECT_GT(lenses.direction(1500, 100)->z, 0.5);
  // Not mirrored: the front lens's right is the camera's right (−Y), the back lens's right is +Y.
  EXPECT_LT(lenses.direction(900, 500)->y, -0.5);
  EXPECT_GT(lenses.direction(1900, 500)->y, 0.5);
  // 90° off axis lands at r = f·π/2 = 450 pixels; the rim (r = 500) is 100°.
  const Vec3 side = *lenses.direction(950, 500);
  EXPECT_NEAR(std::acos(side.x) / kDegree, 90, 1e-9);
  EXPECT_NEAR(std::acos(lenses.direction(500, 0.0)->x) / kDegree, 100, 1e-9);
  EXPECT_FALSE(lenses.direction(2, 2).has_value());  // corner: outside the circle
  EXPECT_FALSE(lenses.project(Lens::Front, {-1, 0, 0}).has_value());
}

TEST(CamsynthFisheye, ProjectionAndBackProjectionAgreeOverBothLenses) {
  const DualFisheye lenses(640, 200);
  for (double lon = -180; lon < 180; lon += 17) {
    for (double lat = -85; lat <= 85; lat += 17) {
      const Vec3 d = directionFromLonLat(lon * kDegree, lat * kDegree);
      for (Lens lens : {Lens::Front, Lens::Back}) {
        const auto at = lenses.project(lens, d);
        if (!at) continue;
        EXPECT_EQ(at->x >= 640, lens == Lens::Back);
        expectNear(*lenses.direction(at->x, at->y), d, 1e-9);
      }
    }
  }
  // The overlap: a direction just behind the seam plane is seen by both lenses.
  const Vec3 seam = directionFromLonLat(95 * kDegree, 0);
  EXPECT_TRUE(lenses.project(Lens::Front, seam).has_value());
  EXPECT_TRUE(lenses.project(Lens::Back, seam).has_value());
}

TEST(CamsynthFisheye, DirectionTableRunsCoverExactlyThePixelsInsideTheCircles) {
  const DualFisheye lenses(64, 200);
  const DirectionTable table = buildDirectionTable(lenses, 2);
  std::vector<int> covered(64 * 128, 0);
  for (const auto& run : table.runs) {
    for (int x = run.begin; x < run.end; ++x) covered[run.row * 128 + x]++;
    for (int k = 0; k < run.knotCount; ++k) {
      const int x = DirectionTable::knotPixel(run, k);
      expectNear(table.knots[run.firstKnot + k], *lenses.direction(x + 0.5, run.row + 0.5), 1e-12);
    }
    EXPECT_EQ(DirectionTable::knotPixel(run, run.knotCount - 1), run.end - 1);
  }
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      EXPECT_EQ(covered[y * 128 + x], lenses.direction(x + 0.5, y + 0.5) ? 1 : 0) << x << "," << y;
}

TEST(CamsynthMotion, PresetsAndTheirAttitudesOverTime) {
  struct Case {
    const char* name;
    double seconds;
    Attitude expected;
  };
  const Case cases[] = {
      {"level", 3.0, {0, 0, 0}},
      {"tilt", 3.0, {10, 5, 0}},
      {"wobble", 0.0, {0, 0, 0}},  // starts level
      {"wobble", 1.0, {8, 8 * (std::sin(0.7 * 2 * kPi * 0.25 + 1.0) - std::sin(1.0)), 0}},
      {"yaw", 2.0, {0, 0, 60}},
      {"yaw", 7.0, {0, 0, -150}},  // 210° wraps into (−180, 180]
  };
  for (const Case& c : cases) {
    CameraMotion m;
    ASSERT_TRUE(CameraMotion::preset(c.name, m)) << c.name;
    const Attitude a = m.at(c.seconds);
    EXPECT_NEAR(a.roll, c.expected.roll, 1e-9) << c.name << " at " << c.seconds;
    EXPECT_NEAR(a.pitch, c.expected.pitch, 1e-9) << c.name << " at " << c.seconds;
    EXPECT_NEAR(a.yaw, c.expected.yaw, 1e-9) << c.name << " at " << c.seconds;
  }
  CameraMotion m;
  EXPECT_FALSE(CameraMotion::preset("spin", m));
}

}  // namespace
}  // namespace camsynth
