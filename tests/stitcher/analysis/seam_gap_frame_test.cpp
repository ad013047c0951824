// Seam gaps measured on whole camsynth dual-fisheye frames: the strips are cut along the seam from
// the front lens (template) and the back lens (search), as the seam pre-pass renders them, and the
// back lens carries the known parallax of applySeamParallax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "stitcher/analysis/gap_processor_async.h"
#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/fisheye_lens.h"
#include "tools/camsynth/frame_renderer.h"
#include "tools/camsynth/seam_parallax.h"
#include "tools/camsynth/seam_strips.h"
#include "tools/camsynth/world_texture.h"

namespace {

using camsynth::kPi;

// Bilinear luminance of an RGB frame at a pixel-edge position.
double luminanceAt(const camsynth::RgbImage& image, double x, double y) {
  x -= 0.5;
  y -= 0.5;
  const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, image.width - 2);
  const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, image.height - 2);
  const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
  auto lum = [&](int c, int r) {
    const uint8_t* p = image.at(c, r);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  return (lum(x0, y0) * (1 - fx) + lum(x0 + 1, y0) * fx) * (1 - fy) + (lum(x0, y0 + 1) * (1 - fx) + lum(x0 + 1, y0 + 1) * fx) * fy;
}

// One seam strip cut from one lens of the frame (geometry of seam_strips.h; rows of a strip
// `height` tall centred on the seam).
std::vector<uint8_t> cutStrip(const camsynth::RgbImage& frame, const camsynth::DualFisheye& lenses, camsynth::Lens lens,
                              int width, int height) {
  std::vector<uint8_t> strip(static_cast<size_t>(width) * height);
  const double pitch = 2.0 * kPi / width;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double around = (c + 0.5) * pitch, across = (r + 0.5 - 0.5 * height) * pitch;
      const camsynth::Vec3 d{std::sin(across), std::cos(across) * std::sin(around), std::cos(across) * std::cos(around)};
      const auto p = lenses.project(lens, d);
      const double v = p ? luminanceAt(frame, p->x, p->y) : 0.0;
      strip[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
    }
  return strip;
}

}  // namespace

TEST(SeamGapFrame, ParallaxInTheBackLensIsMeasured) {
  const int height = 1024;  // a 2048 × 1024 frame: about one frame pixel per strip pixel at the seam
  const camsynth::DualFisheye lenses(height, 200.0);
  const camsynth::DirectionTable table = camsynth::buildDirectionTable(lenses, 0);
  const camsynth::WorldTexture world(camsynth::WorldScene(2), 768, 0);
  const camsynth::ParallaxProfile parallax{4.0, 3.0, 21};

  for (double seconds : {0.4, 2.0}) {
    camsynth::Attitude attitude;
    attitude.yaw = 30.0 * seconds;
    const camsynth::Mat3 rotation = camsynth::cameraToWorld(attitude);
    camsynth::RgbImage frame;
    frame.resize(lenses.width(), lenses.height());
    camsynth::renderFisheyeFrame(table, world, rotation, frame, 0);
    const camsynth::SeamShifts shifts = parallax.at(seconds, 2048);
    camsynth::applySeamParallax(lenses, world, rotation, shifts, frame, 0);

    GLTK::Vector2i t, s;
    t.x = s.x = 2048;
    t.y = 36;
    s.y = 72;
    GapProcessorAsync::FrameInfo job(t, s);
    const auto templ = cutStrip(frame, lenses, camsynth::Lens::Front, 2048, 36);
    const auto search = cutStrip(frame, lenses, camsynth::Lens::Back, 2048, 72);
    std::copy(templ.begin(), templ.end(), job.templatePixels);
    std::copy(search.begin(), search.end(), job.searchPixels);
    const auto smallT = camsynth::quarterStrip(templ, 2048, 36), smallS = camsynth::quarterStrip(search, 2048, 72);
    std::copy(smallT.begin(), smallT.end(), job.smallTemplatePixels);
    std::copy(smallS.begin(), smallS.end(), job.smallSearchPixels);
    job.frame = 0;
    GapProcessorAsync::ThreadContext context;
    GapProcessorAsync::GapEntry gaps;
    GapProcessorAsync::measure(context, job, gaps);
    for (int b : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13}) {
      EXPECT_NEAR(gaps.x[b], shifts[static_cast<size_t>(b)].x, 1.0) << "t " << seconds << " block " << b;
      EXPECT_NEAR(gaps.y[b], shifts[static_cast<size_t>(b)].y, 1.0) << "t " << seconds << " block " << b;
    }
  }
}
