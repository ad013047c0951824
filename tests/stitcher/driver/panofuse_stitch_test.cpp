// Panofuse end to end on camsynth movies against their ground truth: every model and calibration-table
// generation, level and tilted, fixed and tracked seam, yaw off; the horizon on the middle row at
// 1920 × 960; yaw follow, locked direction and image stabilisation measured on turning, shaking movies.
// Every test runs once per renderer (GL and CPU).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace {

using stitchtest::build;
using stitchtest::decodeFrames;
using stitchtest::panofuse;
using stitchtest::smallMovie;

struct AccuracyCase {
  const char* name;
  const char* model;
  int tables;        // 1, or 2 for the older tables' second variant
  bool stitching;    // a valid stitching geometry in the maker note (conversion type 8)
  int height;        // above 1024 the newer models use their 4K conversion
  bool tilted;
  const char* args;  // stitching options
};

std::ostream& operator<<(std::ostream& out, const AccuracyCase& c) { return out << c.name; }

// The renderers every test runs with, and the option that picks one.
const auto kRenderers = testing::Values("gpu", "cpu");
std::string rendererOption(const char* renderer) { return std::string(" -renderer:") + renderer + " "; }
std::string rendererName(const testing::TestParamInfo<const char*>& p) { return p.param; }

class StitchAccuracy : public testing::TestWithParam<std::tuple<AccuracyCase, const char*>> {};

// Each output frame against the picture camsynth says a perfect, levelled stitch gives.
TEST_P(StitchAccuracy, OutputMatchesTheLevelledScene) {
  const AccuracyCase& c = std::get<0>(GetParam());
  const std::string renderer = rendererOption(std::get<1>(GetParam()));
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "source.mp4", c.model, c.height, 0.2);
  movie.calibrationTables = c.tables;
  movie.stitchingGeometry = c.stitching;
  if (c.tilted) {
    movie.motion.roll = 10;
    movie.motion.pitch = 5;
  }
  movie.expectPath = (dir.path() / "expect.png").string();
  movie.expectView = camsynth::ExpectView::Level;
  build(movie);

  const auto run = panofuse(dir.path(), std::string(c.args) + renderer + "source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto expected = stitchtest::readPicture(dir.path() / "expect.png");
  const auto frames = decodeFrames(dir.path() / "out.mp4");
  ASSERT_EQ(frames.size(), static_cast<size_t>(movie.frameCount()));
  double sum = 0.0, worst = 99.0;
  for (const auto& frame : frames) {
    const double p = stitchtest::psnr(frame, expected);
    sum += p;
    worst = std::min(worst, p);
  }
  const double mean = sum / static_cast<double>(frames.size());
  std::printf("%s: mean PSNR %.2f dB, worst frame %.2f dB\n", c.name, mean, worst);
  EXPECT_GE(mean, 30.0) << c.name;
  // Full range kept: the darkest and the brightest parts of the scene keep their levels.
  for (double fraction : {0.005, 0.995}) {
    EXPECT_NEAR(stitchtest::lumaPercentile(frames[0], fraction), stitchtest::lumaPercentile(expected, fraction), 4.0)
        << c.name << " at " << fraction;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndTables, StitchAccuracy,
    testing::Combine(testing::Values(
        AccuracyCase{"tern_v1_level_static", "KESTO OMNIRA Tern", 1, false, 384, false, "-static"},
        AccuracyCase{"tern_v1_tilted_dynamic", "KESTO OMNIRA Tern", 1, false, 384, true, ""},
        AccuracyCase{"tern_v2_level_dynamic", "KESTO OMNIRA Tern", 2, false, 384, false, ""},
        AccuracyCase{"tern_v2_tilted_static", "KESTO OMNIRA Tern", 2, false, 384, true, "-static"},
        AccuracyCase{"wren_level_static", "KESTO OMNIRA Wren", 1, false, 384, false, "-static"},
        AccuracyCase{"wren_tilted_dynamic", "KESTO OMNIRA Wren", 1, false, 384, true, ""},
        AccuracyCase{"kite_level_dynamic", "KESTO OMNIRA Kite", 1, false, 384, false, ""},
        AccuracyCase{"kite_tilted_static_yaw_off", "KESTO OMNIRA Kite", 1, false, 384, true, "-static -stabilize:off"},
        AccuracyCase{"kite_tilted_dynamic", "KESTO OMNIRA Kite", 1, false, 384, true, ""},
        AccuracyCase{"kite_4k_tilted_static", "KESTO OMNIRA Kite", 1, false, 1152, true, "-static"},
        AccuracyCase{"ibis_level_static", "KESTO OMNIRA Ibis", 1, false, 384, false, "-static"},
        AccuracyCase{"ibis_tilted_dynamic_yaw_off", "KESTO OMNIRA Ibis", 1, false, 384, true, "-stabilize:off"},
        AccuracyCase{"ibis_4k_tilted_dynamic", "KESTO OMNIRA Ibis", 1, false, 1152, true, ""},
        AccuracyCase{"kite_geometry_tilted_static", "KESTO OMNIRA Kite", 1, true, 384, true, "-static"},
        AccuracyCase{"kite_geometry_level_dynamic", "KESTO OMNIRA Kite", 1, true, 384, false, ""}), kRenderers),
    [](const testing::TestParamInfo<std::tuple<AccuracyCase, const char*>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param);
    });

// At 1920 × 960 the horizon of a tilted camera lands on the middle row, within 2 pixels everywhere.
class StitchHorizon : public testing::TestWithParam<const char*> {};

TEST_P(StitchHorizon, TiltedCameraIsLevelledToTheMiddleRow) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 960, 0.1);
  movie.motion.roll = -12;
  movie.motion.pitch = 7;
  movie.expectPath = (dir.path() / "expect.png").string();
  movie.expectView = camsynth::ExpectView::Level;
  build(movie);
  const auto run = panofuse(dir.path(), "-static" + rendererOption(GetParam()) + "source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto frames = decodeFrames(dir.path() / "out.mp4");
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames[0].width, 1920);

  // The expected picture's own line fixes where the line's centre sits on a level horizon.
  const auto truth = stitchtest::horizonRows(stitchtest::readPicture(dir.path() / "expect.png"));
  const auto rows = stitchtest::horizonRows(frames[0]);
  double worst = 0.0, sum = 0.0;
  for (size_t x = 0; x < rows.size(); ++x) {
    const double d = std::fabs(rows[x] - truth[x]);
    worst = std::max(worst, d);
    sum += d;
  }
  std::printf("horizon: mean %.2f px, worst %.2f px off the level line\n", sum / static_cast<double>(rows.size()), worst);
  EXPECT_LE(worst, 2.0);
  EXPECT_NEAR(truth[0], 480.0, 2.0);  // and that line is the middle row
}

INSTANTIATE_TEST_SUITE_P(Renderers, StitchHorizon, kRenderers, rendererName);

// Near objects at the seam that the back lens sees displaced: the tracked seam brings the two lens
// pictures together where the fixed one leaves a step. The seam-error figure is how much the change
// across each seam line differs from that of the same scene stitched without parallax (both pictures
// smoothed over 3 × 3 pixels, so that the scene's fine noise does not drown the step). The tracked seam
// moves both sides by half the gap, so near the seam the picture as a whole may sit a little off the
// parallax-free one: each stretch of 32 rows is compared with the reference moved by the offset (up to
// 4 pixels either way) that fits it best. A common move fits; a step between the sides does not.
class StitchSeam : public testing::TestWithParam<const char*> {};

TEST_P(StitchSeam, TrackedSeamJoinsTheLensesBetterThanTheFixedOne) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "plain.mp4", "KESTO OMNIRA Kite", 960, 1.0);
  build(movie);
  movie.output = (dir.path() / "parallax.mp4").string();
  movie.parallax = camsynth::ParallaxProfile{6.0, 8.0, 5};
  build(movie);

  auto stitch = [&](const std::string& args, const std::string& output) {
    const auto run = panofuse(dir.path(), rendererOption(GetParam()) + args + " " + output);
    EXPECT_EQ(run.status, 0) << run.out;
    return decodeFrames(dir.path() / output);
  };
  const auto reference = stitch("-static plain.mp4", "plain_out.mp4");
  ASSERT_FALSE(reference.empty());

  auto seamError = [&](const std::vector<camsynth::RgbImage>& frames) {
    constexpr int kStretch = 32, kReach = 4;
    double sum = 0.0;
    size_t count = 0;
    for (size_t f = 0; f < frames.size() && f < reference.size(); ++f) {
      const int w = frames[f].width, h = frames[f].height;
      auto smooth = [w](const camsynth::RgbImage& p, int x, int y, int c) {
        int total = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) total += p.pixels[(static_cast<size_t>(y + dy) * w + x + dx) * 3 + c];
        return total / 9.0;
      };
      // The seam is the great circle a quarter turn from lens A: columns w/4 and 3w/4 of a level camera.
      for (int seam : {w / 4, 3 * w / 4}) {
        for (int top = h * 15 / 100; top + kStretch <= h * 85 / 100; top += kStretch) {
          double best = -1.0;
          for (int ey = -kReach; ey <= kReach; ++ey) {
            for (int ex = -kReach; ex <= kReach; ++ex) {
              double error = 0.0;
              for (int y = top; y < top + kStretch; ++y) {
                for (int k = 2; k <= 5; ++k) {
                  for (int c = 0; c < 3; ++c) {
                    const double across = smooth(frames[f], seam + k, y, c) - smooth(frames[f], seam - 1 - k, y, c);
                    const double scene = smooth(reference[f], seam + ex + k, y + ey, c) -
                                         smooth(reference[f], seam + ex - 1 - k, y + ey, c);
                    error += std::fabs(across - scene);
                  }
                }
              }
              if (best < 0.0 || error < best) best = error;
            }
          }
          sum += best;
          count += static_cast<size_t>(kStretch) * 4 * 3;
        }
      }
    }
    return count ? sum / static_cast<double>(count) : 0.0;
  };
  const double fixed = seamError(stitch("-static parallax.mp4", "static.mp4"));
  const double tracked = seamError(stitch("-dynamic parallax.mp4", "dynamic.mp4"));
  const double plainTracked = seamError(stitch("-dynamic plain.mp4", "plain_dynamic.mp4"));
  std::printf("seam error: fixed seam %.3f, tracked seam %.3f (%.0f%% better); no parallax, tracked %.3f\n", fixed,
              tracked, 100.0 * (1.0 - tracked / fixed), plainTracked);
  // Without parallax the tracked seam must not invent a step.
  EXPECT_LT(plainTracked, 0.5);
  // The tracked seam takes at least 30 % of the step away (about 40 % here; at a quarter of this size
  // the strips are too coarse for the measurement and it is about 25 %).
  EXPECT_LE(tracked, 0.7 * fixed);
}

INSTANTIATE_TEST_SUITE_P(Renderers, StitchSeam, kRenderers, rendererName);

// Turning and shaking cameras: the measured turn between output frames, with and without each
// stabilisation.
class StitchStabilisation : public testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    camsynth::MovieSettings turning = smallMovie(dir_->path() / "turning.mp4", "KESTO OMNIRA Kite", 256, 2.0);
    turning.motion.yawPerSecond = 45;  // 1.5° per frame
    build(turning);
    camsynth::MovieSettings shaking = smallMovie(dir_->path() / "shaking.mp4", "KESTO OMNIRA Kite", 256, 2.0);
    shaking.motion.shakeDegrees = 3;
    build(shaking);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Mean turn per frame of the stitched movie, degrees; frames from `skip` on.
  double turn(const std::string& args, const std::string& source, size_t skip = 0) const {
    const std::string output = "out_" + std::to_string(++runs_) + ".mp4";
    const auto run = panofuse(dir_->path(), args + " -static" + rendererOption(GetParam()) + source + " " + output);
    EXPECT_EQ(run.status, 0) << run.out;
    auto frames = decodeFrames(dir_->path() / output);
    if (frames.size() > skip) frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(skip));
    return stitchtest::meanTurnPerFrame(frames);
  }
  static testsupport::TempDir* dir_;
  static int runs_;
};

testsupport::TempDir* StitchStabilisation::dir_ = nullptr;
int StitchStabilisation::runs_ = 0;

TEST_P(StitchStabilisation, LockedDirectionHoldsATurningCamera) {
  const double off = turn("-stabilize:off", "turning.mp4");
  const double locked = turn("-stabilize:lock", "turning.mp4");
  std::printf("turning camera: %.3f deg/frame without yaw stabilisation, %.3f locked\n", off, locked);
  EXPECT_NEAR(off, 1.5, 0.3);
  EXPECT_LT(locked, 0.25 * off);
}

TEST_P(StitchStabilisation, YawFollowTakesTheShakeOutButKeepsASlowTurn) {
  const double off = turn("-stabilize:off", "shaking.mp4");
  const double follow = turn("-stabilize:yaw", "shaking.mp4");
  std::printf("shaking camera: %.3f deg/frame without yaw stabilisation, %.3f following\n", off, follow);
  EXPECT_GT(off, 0.3);
  EXPECT_LT(follow, 0.5 * off);
  // A steady turn passes the follow filter once it has settled (corner at 0.1 Hz: after ~1.5 s, most of it).
  const double turning = turn("-stabilize:yaw", "turning.mp4", 45);
  std::printf("turning camera followed: %.3f deg/frame\n", turning);
  EXPECT_GT(turning, 0.3);
}

TEST_P(StitchStabilisation, ImageStabilisationSteadiesAShakingCamera) {
  const double off = turn("-stabilize:off", "shaking.mp4");
  const double image = turn("-stabilize:-yaw,image", "shaking.mp4");
  std::printf("shaking camera: %.3f deg/frame unstabilised, %.3f image-stabilised\n", off, image);
  EXPECT_LT(image, 0.7 * off);
}

INSTANTIATE_TEST_SUITE_P(Renderers, StitchStabilisation, kRenderers, rendererName);

std::string colourTags(const std::filesystem::path& movie) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=color_space,color_primaries,color_transfer,color_range -of csv=p=0 '" +
                              movie.string() + "'";
  // The first line only, without the empty side-data fields a spherical movie adds to it.
  std::string line = testsupport::runCommand(command).output;
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && line.back() == ',') line.pop_back();
  return line + "\n";
}

// The stitcher resamples the source's YCbCr planes, so the output holds values of the source's matrix
// and must say so: a BT.601 movie and a BT.709 movie of one scene stitch to the same colours.
TEST(StitchColour, OutputKeepsTheSourcesColourDescription) {
  testsupport::TempDir dir;
  std::vector<camsynth::RgbImage> stitched;
  for (const auto colour : {camsynth::ColourMatrix::BT709, camsynth::ColourMatrix::BT601}) {
    const std::string name = colour == camsynth::ColourMatrix::BT601 ? "bt601" : "bt709";
    SCOPED_TRACE(name);
    camsynth::MovieSettings movie = smallMovie(dir.path() / (name + ".mp4"), "KESTO OMNIRA Kite", 160, 0.3);
    movie.colour = colour;
    movie.expectPath = (dir.path() / (name + ".png")).string();
    movie.expectView = camsynth::ExpectView::Level;
    build(movie);
    const auto run = panofuse(dir.path(), "-static " + name + ".mp4 " + name + "-out.mp4");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string tags = colourTags(dir.path() / (name + "-out.mp4"));
    EXPECT_EQ(tags, colourTags(movie.output));
    EXPECT_EQ(tags, name == "bt601" ? "pc,smpte170m,smpte170m,smpte170m\n" : "pc,bt709,bt709,bt709\n");
    const auto frames = decodeFrames(dir.path() / (name + "-out.mp4"));
    ASSERT_FALSE(frames.empty());
    const double toTruth = stitchtest::psnr(frames[0], stitchtest::readPicture(movie.expectPath));
    std::printf("%s: PSNR against the scene %.2f dB\n", name.c_str(), toTruth);
    EXPECT_GE(toTruth, 30.0);
    stitched.push_back(frames[0]);
  }
  ASSERT_EQ(stitched.size(), 2u);
  const double between = stitchtest::psnr(stitched[0], stitched[1]);
  std::printf("bt601 against bt709 output: PSNR %.2f dB\n", between);
  EXPECT_GE(between, 40.0);
}

}  // namespace
