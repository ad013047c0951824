// camsynth's calibration tables against camsynth's own lens model: for every generation and conversion
// type, the stitcher's mesh of each lens must take each seam-frame direction to the source position at
// which the rendered lens shows that direction. Checked on the mesh itself and by drawing the mesh on
// the GPU over a source whose texels hold their own coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gltk/context.h"
#include "gltk/frame_buffer.h"
#include "gltk/program.h"
#include "gltk/sync.h"
#include "gltk/texture.h"
#include "meta/meta_builder.h"
#include "stitcher/analysis/gap_processor_async.h"
#include "stitcher/engine/camera_afn_draw.h"
#include "stitcher/engine/cpu/seam_strips.h"
#include "stitcher/engine/sphere_mesh.h"
#include "tools/camsynth/calibration_tables.h"
#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/fisheye_lens.h"
#include "tools/camsynth/movie_settings.h"

namespace {

using camsynth::Vec3;

// Compares two independent answers to one question: at which source pixel a lens shows a given
// direction. `build` makes the tables for a case and loads them into two meshes, `expected` asks
// the lens model, and the first test compares the meshes' texture coordinates with it directly.
// The second draws the meshes and reads the sampled positions back, and the third uses the GL
// drawing as the reference for strips drawn on the CPU. The table of cases that follows this type
// is shared by the three tests.
struct Case {
  const char* model;
  int height;
  camsynth::TableVariant variant;
  bool stitching;
  int type;
};

// The GL tests pick their cases by index, so a row inserted or moved here changes which types they
// cover. Types 1 to 7 follow from model, height and table variant; type 8 comes from passing a
// stitching geometry.
const Case kCases[] = {
    {camsynth::kModelNames[0], 960, camsynth::TableVariant::First, false, 1},
    {camsynth::kModelNames[0], 480, camsynth::TableVariant::Second, false, 2},
    {camsynth::kModelNames[1], 960, camsynth::TableVariant::First, false, 3},
    {camsynth::kModelNames[2], 1920, camsynth::TableVariant::First, false, 3},
    {camsynth::kUnknownModel, 960, camsynth::TableVariant::First, false, 3},
    {camsynth::kModelNames[3], 960, camsynth::TableVariant::First, false, 4},
    {camsynth::kModelNames[3], 1920, camsynth::TableVariant::First, false, 5},
    {camsynth::kModelNames[4], 960, camsynth::TableVariant::First, false, 6},
    {camsynth::kModelNames[4], 1920, camsynth::TableVariant::First, false, 7},
    {camsynth::kModelNames[3], 960, camsynth::TableVariant::First, true, 8},
    {camsynth::kModelNames[0], 640, camsynth::TableVariant::First, true, 8},
};

std::string describe(const Case& c) { return std::string(c.model) + " H=" + std::to_string(c.height); }

CameraAfnDraw::Stitching stitchingOf(const camsynth::StitchingGeometry& g) {
  CameraAfnDraw::Stitching s;
  s.convertVersion = g.convertVersion;
  s.fishImgCenter = {g.fishImgCenterX, g.fishImgCenterY};
  s.fishMovCenter = {g.fishMovCenterX, g.fishMovCenterY};
  // As the maker note stores it: a rational of 1/1000000.
  s.samplingRate = static_cast<float>(std::lround(g.samplingRate * camsynth::kRateDenominator) /
                                      double(camsynth::kRateDenominator));
  return s;
}

// Holds both lens meshes of a case with the tables they were loaded from. `lensAIsFront` records
// which physical lens A stands for, because that depends on the table type.
struct Meshes {
  camsynth::CalibrationTables tables;
  CameraAfnDraw a, b;
  bool lensAIsFront = false;
};

// Makes the tables first, because their type decides which lens is the front one, then loads lens
// A with load2 and lens B with load. Returns false as soon as one load is refused, in which case
// lens B may not have been loaded at all.
bool build(const Case& c, Meshes& m) {
  std::optional<camsynth::StitchingGeometry> geometry;
  if (c.stitching) geometry = camsynth::stitchingGeometryFor(c.height);
  m.tables = camsynth::buildCalibrationTables(c.model, c.height, 200.0, c.variant, geometry);
  const int32_t version = MetaBuilder::camera_version(c.model);
  // Without a geometry the default Stitching is passed, and the conversion is then chosen from the
  // table itself.
  const CameraAfnDraw::Stitching stitching = geometry ? stitchingOf(*geometry) : CameraAfnDraw::Stitching{};
  m.lensAIsFront = m.tables.type == 1 || m.tables.type == 2;
  // The width handed over is that of the whole source frame, which holds two square lens pictures
  // side by side: 1920 for a height of 960.
  return m.a.load2(m.tables.lensA.data(), m.tables.lensA.size(), version, 2 * c.height, stitching) &&
         m.b.load(m.tables.lensB.data(), m.tables.lensB.size(), version, 2 * c.height, stitching);
}

// Where camsynth's lens model puts the seam direction of grid point (column, row), if that lens sees it.
std::optional<camsynth::DualFisheye::Position> expected(const camsynth::DualFisheye& lenses, const Meshes& m,
                                                        bool lensA, int column, int row) {
  const CameraAfnDraw& mesh = lensA ? m.a : m.b;
  const Vec3 q = camsynth::seamDirection(column, row, mesh.gridWidth(), mesh.gridHeight());
  // The comparison covers both arrangements: if A is the front lens then A maps to Front, and if
  // it is not then B does.
  const bool front = lensA == m.lensAIsFront;
  return lenses.project(front ? camsynth::Lens::Front : camsynth::Lens::Back,
                        camsynth::cameraDirectionOfSeam(q, m.lensAIsFront));
}

TEST(CalibrationGeometryTest, EveryGenerationAndTypeMapsGridPointsOntoTheLensModel) {
  for (const Case& c : kCases) {
    Meshes m;
    ASSERT_TRUE(build(c, m)) << describe(c);
    EXPECT_EQ(m.tables.type, c.type) << describe(c);
    // checkTableVersion is given no geometry, so it cannot report type 8, and the check is left
    // out for those cases.
    if (!c.stitching) {
      EXPECT_EQ(CameraAfnDraw::checkTableVersion(m.tables.lensA.data(), m.tables.lensA.size(),
                                                 MetaBuilder::camera_version(c.model), 2 * c.height),
                c.type)
          << describe(c);
    }
    const camsynth::DualFisheye lenses(c.height, 200.0);
    for (bool lensA : {true, false}) {
      const CameraAfnDraw& mesh = lensA ? m.a : m.b;
      double worst = 0;
      int checked = 0;
      for (int r = 0; r < mesh.gridHeight(); ++r) {
        for (int col = 0; col < mesh.gridWidth(); ++col) {
          const auto want = expected(lenses, m, lensA, col, r);
          // A direction outside this lens's field of view has no position to compare. The count
          // below makes sure that not too many points are skipped this way.
          if (!want) continue;
          const auto& t = mesh.vertices()[static_cast<size_t>(r) * mesh.gridWidth() + col].texcoord;
          // u runs over the frame with both lenses and v over its height. For a height of 960, u =
          // 0.75 is x = 1440, in the middle of the right-hand lens.
          const double dx = t.u * 2.0 * c.height - want->x, dy = t.v * c.height - want->y;
          worst = std::max(worst, std::hypot(dx, dy));
          ++checked;
        }
      }
      // Each lens sees a little more than its half of the sphere.
      EXPECT_GT(checked, mesh.gridWidth() * mesh.gridHeight() / 2) << describe(c);
      // The limit is half a source pixel for the worst grid point, not for the average.
      EXPECT_LT(worst, 0.5) << describe(c) << (lensA ? " lens A" : " lens B");
    }
  }
}

// ---- on the GPU ----

const char* kVertex = R"(#version 120
attribute vec3 position;
attribute vec2 texcoord;
varying vec2 v_texcoord;
void main() { gl_Position = vec4(position, 1.0); v_texcoord = texcoord; }
)";
const char* kSimple = R"(#version 120
uniform sampler2D texture;
varying vec2 v_texcoord;
void main() { gl_FragColor = texture2D(texture, v_texcoord); }
)";

TEST(CalibrationGeometryTest, DrawnMeshesSampleTheSourceWhereTheLensModelSays) {
  GLTKContext context;
  ASSERT_TRUE(context.init() && context.makeCurrent());
  GLTK::Program simple;
  ASSERT_TRUE(simple.loadShaders(kVertex, kSimple, GLTK::Program::bindStandardAttributes,
                                 GLTK::Program::uniforms({"texture"})));
  GLTK::FrameBuffer frameBuffer;
  constexpr int kStep = 2;  // output pixels between grid points

  // These are types 1, 3, 5, 7 and 8.
  for (const Case& c : {kCases[0], kCases[2], kCases[6], kCases[8], kCases[9]}) {
    Meshes m;
    ASSERT_TRUE(build(c, m)) << describe(c);
    // The source frame: every texel holds its own centre (x, y) in pixels, so the linear filter returns
    // the sampled position itself.
    const int w = 2 * c.height, h = c.height;
    std::vector<float> coordinates(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Texel centres lie at half pixels, so the stored value equals the position in pixels at
        // which the texel is sampled. Linear filtering of a linear ramp gives the exact position
        // in between too.
        coordinates[(static_cast<size_t>(y) * w + x) * 2] = x + 0.5f;
        coordinates[(static_cast<size_t>(y) * w + x) * 2 + 1] = y + 0.5f;
      }
    GLTK::Texture source(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                         GL_CLAMP_TO_EDGE);
    // Two float channels are needed: positions go up to 3840 and carry fractions, which 8-bit
    // channels could not hold.
    source.load({w, h}, coordinates.data(), GL_RG32F, GL_RG, GL_FLOAT);
    const camsynth::DualFisheye lenses(c.height, 200.0);

    for (bool lensA : {true, false}) {
      CameraAfnDraw& mesh = lensA ? m.a : m.b;
      const int gw = mesh.gridWidth(), gh = mesh.gridHeight();
      // A 113 × 57 grid gives a view of 225 × 113 pixels. With the viewport set below, grid column
      // c lies at x = 0.5 + 2c, the centre of pixel 2c, and rows work the same way.
      const int ow = kStep * (gw - 1) + 1, oh = kStep * (gh - 1) + 1;
      GLTK::Texture view(GL_TEXTURE1, {ow, oh}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                         GL_CLAMP_TO_EDGE);
      view.load({ow, oh}, nullptr, GL_RG32F, GL_RG, GL_FLOAT);
      frameBuffer.bind();
      view.attach();
      ASSERT_TRUE(GLTK::FrameBuffer::checkFrameStatus(L"geometry"));
      // Half a pixel across, so that grid points fall on pixel centres.
      glViewportIndexedf(0, 0.5f, 0.5f, static_cast<float>(ow - 1), static_cast<float>(oh - 1));
      // Source positions are 0.5 or more, so a negative value read back marks a pixel that no
      // triangle covered.
      glClearColor(-1, -1, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      simple.use();
      simple.uniform("texture", source);
      mesh.drawElements();
      // Waits for the drawing to finish before the pixels are read.
      GLTK::Sync().wait();
      std::vector<float> out(static_cast<size_t>(ow) * oh * 2);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, ow, oh, GL_RG, GL_FLOAT, out.data());

      double worst = 0;
      int checked = 0;
      for (int r = 0; r < gh; ++r) {
        for (int col = 0; col < gw; ++col) {
          const auto want = expected(lenses, m, lensA, col, r);
          // Steps kStep pixels per grid point in both directions; the final factor of 2 is for the
          // two floats of a pixel.
          const float* got = &out[(static_cast<size_t>(r) * kStep * ow + col * kStep) * 2];
          if (!want || got[0] < 0) continue;  // not seen by this lens, or on an outer edge the fill rule skips
          worst = std::max(worst, std::hypot(got[0] - want->x, got[1] - want->y));
          ++checked;
        }
      }
      EXPECT_GT(checked, gw * gh / 3) << describe(c);
      EXPECT_LT(worst, 0.5) << describe(c) << (lensA ? " lens A" : " lens B");
    }
  }
}

// The seam pre-pass of a CPU run draws its strips on the CPU: they must show what the GL pre-pass's
// lens views and their quarter-size copies show, over a smooth source.
TEST(CalibrationGeometryTest, SeamStripsMatchTheGlLensViews) {
  // The context must be current before a program, texture or frame buffer is made, and it is
  // declared first so that it is destroyed after them.
  GLTKContext context;
  ASSERT_TRUE(context.init() && context.makeCurrent());
  GLTK::Program simple;
  ASSERT_TRUE(simple.loadShaders(kVertex, kSimple, GLTK::Program::bindStandardAttributes,
                                 GLTK::Program::uniforms({"texture"})));
  GLTK::FrameBuffer frameBuffer;

  // These are types 1, 3 and 8.
  for (const Case& c : {kCases[0], kCases[2], kCases[9]}) {
    Meshes m;
    ASSERT_TRUE(build(c, m)) << describe(c);
    const int w = 2 * c.height, h = c.height;
    // The pattern stays between 28 and 228, so nothing clips, and its waves are about 126 pixels
    // long across and 90 down. Small differences in sampling position therefore change a pixel by
    // only a few levels.
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(std::lround(128.0 + 100.0 * std::sin(x * 0.05) * std::cos(y * 0.07)));
    GLTK::Texture source(GL_TEXTURE0, {1, 1}, nullptr, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                         GL_CLAMP_TO_EDGE);
    // The rows are packed with one byte per pixel and no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    source.load({w, h}, luma.data(), GL_R8, GL_RED, GL_UNSIGNED_BYTE);

    // Only its strip sizes are used here, to lay out the job's buffers; SeamStrips then fills the
    // buffers from the same luma the GL texture holds.
    GapProcessorAsync gaps(static_cast<unsigned>(w), 36, 72);
    GapProcessorAsync::FrameInfo job(gaps.templateStripSize(), gaps.searchStripSize());
    SeamStrips strips(w);
    strips.draw(LensGrid(m.a), LensGrid(m.b), {luma.data(), w, h, static_cast<size_t>(w), 1}, job);

    for (bool lensA : {true, false}) {
      const std::string which = describe(c) + (lensA ? " lens A" : " lens B");
      GLTK::Texture view(GL_TEXTURE1, {w, h}, nullptr, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR, GL_REPEAT,
                         GL_CLAMP_TO_EDGE);
      // The view has the size of the source frame, so a strip pixel can be compared with the view
      // pixel in the same column without resampling.
      view.load({w, h}, nullptr, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
      frameBuffer.bind();
      view.attach();
      ASSERT_TRUE(GLTK::FrameBuffer::checkFrameStatus(L"seam strips"));
      glViewport(0, 0, w, h);
      simple.use();
      simple.uniform("texture", source);
      (lensA ? m.a : m.b).drawElements();
      GLTK::Sync().wait();
      std::vector<uint8_t> drawn(static_cast<size_t>(w) * h);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, drawn.data());

      // Lens A supplies the template strip and lens B the search strip, which may differ in
      // height.
      const int rows = lensA ? job.templateHeight : job.searchHeight;
      const uint8_t* strip = lensA ? job.templatePixels : job.searchPixels;
      double sum = 0;
      int worst = 0;
      for (int r = 0; r < rows; ++r)
        for (int x = 0; x < w; ++x) {
          // The strip is centred on the view's middle row: with h = 960 and 100 rows it would
          // start at view row 430. No flip is needed, because glReadPixels returns the bottom row
          // first and the mesh puts grid row 0 at the bottom.
          const int d = std::abs(strip[static_cast<size_t>(r) * w + x] - drawn[static_cast<size_t>((h - rows) / 2 + r) * w + x]);
          sum += d;
          worst = std::max(worst, d);
        }
      // Rounding apart (GL filters with 8-bit weights, and interpolates each grid cell as two triangles).
      EXPECT_LT(sum / (static_cast<double>(rows) * w), 0.5) << which;
      // The average must stay under half a level, while a single pixel may differ by up to 4 of
      // 255.
      EXPECT_LE(worst, 4) << which;

      // The quarter-size copy: the mean of the view's 2 × 2 pixels at the centre of each 4 × 4 block.
      const int smallRows = lensA ? job.smallTemplateHeight : job.smallSearchHeight;
      const uint8_t* small = lensA ? job.smallTemplatePixels : job.smallSearchPixels;
      // The small strip is centred in a view of a quarter of the height, so its offset is counted
      // in blocks of 4 rows.
      const int smallFirst = (h / 4 - smallRows) / 2;
      // Started again, so that the full-size strip's worst pixel does not count against the small
      // one.
      worst = 0;
      for (int r = 0; r < smallRows; ++r)
        for (int i = 0; i < job.smallWidth; ++i) {
          const auto at = [&](int y, int x) { return static_cast<int>(drawn[static_cast<size_t>(y) * w + x]); };
          // Block 10 covers rows 40 to 43 and the pixels used are in rows 41 and 42, hence the +
          // 1; columns work the same way.
          const int y = 4 * (smallFirst + r) + 1, x = 4 * i + 1;
          // Adding 2 before dividing by 4 rounds to the nearest level: a sum of 10 gives 3, not 2.
          const int mean = (at(y, x) + at(y, x + 1) + at(y + 1, x) + at(y + 1, x + 1) + 2) / 4;
          worst = std::max(worst, std::abs(small[static_cast<size_t>(r) * job.smallWidth + i] - mean));
        }
      EXPECT_LE(worst, 4) << which;
    }
  }
}

}  // namespace
