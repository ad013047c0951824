// Frame upload and read-back on the GPU: bi-planar frames with real strides, and the BGRA path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gltk/context.h"
#include "stitcher/engine/gl/frame_loader.h"

namespace {

class FrameLoaderTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(context_.init() && context_.makeCurrent()); }
  GLTKContext context_;
};

GLTK::Texture sourceTexture() {
  return GLTK::Texture(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                       GL_CLAMP_TO_EDGE);
}

// A bi-planar frame whose rows are longer than the picture (padding filled with a marker).
struct Frame {
  int width, height;
  size_t stride[2];
  std::vector<uint8_t> y, uv;
  FramePlanes planes() {
    FramePlanes p;
    p.layout = FramePlanes::Layout::BiPlanar;
    p.width = width;
    p.height = height;
    p.plane[0] = y.data();
    p.plane[1] = uv.data();
    p.stride[0] = stride[0];
    p.stride[1] = stride[1];
    return p;
  }
};

Frame makeFrame(int width, int height, size_t yStride, size_t uvStride, uint8_t fill) {
  Frame f{width, height, {yStride, uvStride}, std::vector<uint8_t>(yStride * height, fill),
          std::vector<uint8_t>(uvStride * (height / 2), fill)};
  return f;
}

// Bilinear sample of one chroma component at a full-resolution pixel centre, as GL's linear filter
// with clamp-to-edge does it.
double upsampled(const Frame& f, int component, int x, int y) {
  const int cw = f.width / 2, ch = f.height / 2;
  const double sx = (x + 0.5) / 2.0 - 0.5, sy = (y + 0.5) / 2.0 - 0.5;
  auto at = [&](int cx, int cy) {
    cx = std::min(std::max(cx, 0), cw - 1);
    cy = std::min(std::max(cy, 0), ch - 1);
    return double(f.uv[f.stride[1] * cy + 2 * cx + component]);
  };
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  const double fx = sx - x0, fy = sy - y0;
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

TEST_F(FrameLoaderTest, BiPlanarRoundTripKeepsLumaAndAveragesTheUpSampledChroma) {
  const int w = 1920, h = 960;
  Frame in = makeFrame(w, h, 2048, 1984, 0xEE);
  uint32_t seed = 12345;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) in.y[in.stride[0] * r + c] = next();
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w; ++c) in.uv[in.stride[1] * r + c] = next();

  FrameLoader loader({w, h});
  GLTK::Texture source = sourceTexture();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(loader.load(in.planes(), source));
  EXPECT_EQ(source.size().x, w);
  Frame out = makeFrame(w, h, 1920 + 64, 1920 + 8, 0x5A);
  ASSERT_TRUE(loader.store(out.planes(), source));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every frame buffer was complete

  for (int r = 0; r < h; ++r) {
    ASSERT_EQ(0, std::memcmp(&in.y[in.stride[0] * r], &out.y[out.stride[0] * r], w)) << "luma row " << r;
    // Padding beyond the row is never written.
    ASSERT_EQ(out.y[out.stride[0] * r + w], 0x5A);
  }
  int worst = 0, beyondOne = 0;
  double sum = 0;
  for (int r = 0; r < h / 2; ++r) {
    for (int c = 0; c < w / 2; ++c) {
      for (int k = 0; k < 2; ++k) {
        // The up-sampled chroma is held in 8 bits in the merged texture before it is averaged.
        auto held = [&](int x, int y) { return std::round(upsampled(in, k, x, y)); };
        const double expected = (held(2 * c, 2 * r) + held(2 * c + 1, 2 * r) + held(2 * c, 2 * r + 1) +
                                 held(2 * c + 1, 2 * r + 1)) / 4.0;
        const double error = std::abs(out.uv[out.stride[1] * r + 2 * c + k] - expected);
        worst = std::max(worst, static_cast<int>(std::ceil(error - 1e-9)));
        if (error > 1.0) ++beyondOne;
        sum += out.uv[out.stride[1] * r + 2 * c + k] - expected;
      }
    }
    ASSERT_EQ(out.uv[out.stride[1] * r + w], 0x5A);
  }
  // Two filtered steps in 8 bits: the software rasteriser rounds each one up, so single values may be
  // 2 off on noise like this, but never more, and the mean stays within one level.
  EXPECT_LE(worst, 2) << beyondOne;
  EXPECT_LT(std::abs(sum / (w * h / 2)), 1.0);

  // Flat chroma comes back exactly.
  std::fill(in.uv.begin(), in.uv.end(), 77);
  ASSERT_TRUE(loader.load(in.planes(), source));
  ASSERT_TRUE(loader.store(out.planes(), source));
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(out.uv[out.stride[1] * r + c], 77) << r << "," << c;
}

// The planes as they are: both come back byte for byte, at odd sizes (the chroma plane rounds up) and
// with padded rows; a plane of the wrong size is refused.
TEST_F(FrameLoaderTest, PlanesRoundTripUnchanged) {
  struct Size {
    int w, h;
    size_t yStride, uvStride;
  } sizes[] = {{1920, 960, 1920, 1920}, {37, 21, 64, 40}, {2, 2, 3, 4}};
  for (const Size& s : sizes) {
    const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
    Frame in{s.w, s.h, {s.yStride, s.uvStride}, std::vector<uint8_t>(s.yStride * s.h, 0xEE),
             std::vector<uint8_t>(s.uvStride * ch, 0xEE)};
    uint32_t seed = 99;
    auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    for (auto& b : in.y) b = next();
    for (auto& b : in.uv) b = next();
    FrameLoader loader({s.w, s.h});
    GLTK::Texture luma = sourceTexture();
    GLTK::Texture chroma = sourceTexture();
    ASSERT_TRUE(loader.loadPlanes(in.planes(), luma, chroma));
    EXPECT_EQ(luma.size().x, s.w);
    EXPECT_EQ(chroma.size().x, cw);
    EXPECT_EQ(chroma.size().y, ch);
    Frame out{s.w, s.h, {s.yStride + 5, s.uvStride + 6}, std::vector<uint8_t>((s.yStride + 5) * s.h, 0x5A),
              std::vector<uint8_t>((s.uvStride + 6) * ch, 0x5A)};
    ASSERT_TRUE(loader.storePlanes(out.planes(), luma, chroma));
    for (int r = 0; r < s.h; ++r) {
      ASSERT_EQ(0, std::memcmp(&in.y[in.stride[0] * r], &out.y[out.stride[0] * r], s.w)) << s.w << " luma row " << r;
      ASSERT_EQ(out.y[out.stride[0] * r + s.w], 0x5A);
    }
    for (int r = 0; r < ch; ++r) {
      ASSERT_EQ(0, std::memcmp(&in.uv[in.stride[1] * r], &out.uv[out.stride[1] * r], 2 * cw)) << s.w << " chroma row " << r;
      ASSERT_EQ(out.uv[out.stride[1] * r + 2 * cw], 0x5A);
    }
    Frame smaller{s.w, s.h - 1, {s.yStride, s.uvStride}, in.y, in.uv};
    if (s.h > 2) {
      EXPECT_FALSE(loader.storePlanes(smaller.planes(), luma, chroma));
    }
  }
}

TEST_F(FrameLoaderTest, BgraFramesKeepTheirByteOrderBothWays) {
  const int w = 6, h = 4;
  const size_t stride = 6 * 4 + 4;
  std::vector<uint8_t> in(stride * h), out(stride * h, 0);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  FramePlanes p;
  p.layout = FramePlanes::Layout::BGRA;
  p.width = w;
  p.height = h;
  p.plane[0] = in.data();
  p.stride[0] = stride;
  FrameLoader loader({w, h}, false);
  GLTK::Texture source = sourceTexture();
  ASSERT_TRUE(loader.load(p, source));
  p.plane[0] = out.data();
  ASSERT_TRUE(loader.store(p, source));
  for (int r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(&in[stride * r], &out[stride * r], w * 4)) << r;
}

TEST_F(FrameLoaderTest, RefusesFramesItCannotRead) {
  FrameLoader loader({64, 32});
  GLTK::Texture source = sourceTexture();
  Frame f = makeFrame(64, 32, 64, 64, 0);
  FramePlanes p = f.planes();
  p.stride[0] = 63;  // shorter than a row
  EXPECT_FALSE(loader.load(p, source));
  p = f.planes();
  p.plane[1] = nullptr;
  EXPECT_FALSE(loader.load(p, source));
  p = f.planes();
  p.layout = FramePlanes::Layout::BGRA;  // not the loader's layout
  p.stride[0] = 256;
  EXPECT_FALSE(loader.load(p, source));
  // A source of another size than the frame.
  ASSERT_TRUE(loader.load(f.planes(), source));
  Frame small = makeFrame(32, 16, 32, 32, 0);
  EXPECT_FALSE(loader.store(small.planes(), source));
}

}  // namespace
