// Benchmark driver of bench/frame-transfer: bi-planar 3840 × 1920 frames through FrameLoader, both as
// the stitcher moves them (the two planes up and back as they are) and merged to one (Y, Cb, Cr) texture
// and reduced back, against the floor of moving the same bytes with one glTexSubImage2D and one
// glReadPixels per plane. Prints frames per second of each and, last, the stitcher's path / the floor.
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gltk/context.h"
#include "gltk/frame_buffer.h"
#include "gltk/texture.h"
#include "stitcher/engine/gl/frame_loader.h"

namespace {

constexpr int kWidth = 3840, kHeight = 1920;

struct Planes {
  std::vector<uint8_t> y, uv;
  FramePlanes view() {
    FramePlanes p;
    p.layout = FramePlanes::Layout::BiPlanar;
    p.width = kWidth;
    p.height = kHeight;
    p.plane[0] = y.data();
    p.plane[1] = uv.data();
    p.stride[0] = kWidth;
    p.stride[1] = kWidth;
    return p;
  }
};

Planes makeFrame(uint32_t seed) {
  Planes f{std::vector<uint8_t>(size_t{kWidth} * kHeight), std::vector<uint8_t>(size_t{kWidth} * kHeight / 2)};
  for (auto* plane : {&f.y, &f.uv})
    for (auto& b : *plane) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return f;
}

template <typename Step>
double framesPerSecond(int frames, Step step) {
  step(0);  // warm-up: allocations, shader compilation
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) step(i);
  glFinish();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return frames / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  GLTKContext context;
  if (!context.init() || !context.makeCurrent()) {
    std::fprintf(stderr, "frame-transfer: no GL context\n");
    return 1;
  }
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  Planes in[2] = {makeFrame(1), makeFrame(2)};
  Planes out = makeFrame(3);

  FrameLoader loader({kWidth, kHeight});
  GLTK::Texture source(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                       GL_CLAMP_TO_EDGE);
  const double merged = framesPerSecond(frames, [&](int i) {
    loader.load(in[i % 2].view(), source);
    loader.store(out.view(), source);
  });
  GLTK::Texture luma(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                     GL_CLAMP_TO_EDGE);
  GLTK::Texture chroma(GL_TEXTURE1, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                       GL_CLAMP_TO_EDGE);
  const double planes = framesPerSecond(frames, [&](int i) {
    loader.loadPlanes(in[i % 2].view(), luma, chroma);
    loader.storePlanes(out.view(), luma, chroma);
  });

  // The floor: the same planes up and down, no conversion.
  GLTK::Texture y(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                  GL_CLAMP_TO_EDGE);
  GLTK::Texture uv(GL_TEXTURE1, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                   GL_CLAMP_TO_EDGE);
  y.load({kWidth, kHeight}, nullptr, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
  uv.load({kWidth / 2, kHeight / 2}, nullptr, GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
  GLTK::FrameBuffer fb;
  fb.bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const double floor = framesPerSecond(frames, [&](int i) {
    y.update(in[i % 2].y.data(), GL_RED, GL_UNSIGNED_BYTE);
    uv.update(in[i % 2].uv.data(), GL_RG, GL_UNSIGNED_BYTE);
    y.attach();
    glReadPixels(0, 0, kWidth, kHeight, GL_RED, GL_UNSIGNED_BYTE, out.y.data());
    uv.attach();
    glReadPixels(0, 0, kWidth / 2, kHeight / 2, GL_RG, GL_UNSIGNED_BYTE, out.uv.data());
  });

  std::printf("frames: %d of %dx%d bi-planar 4:2:0\n", frames, kWidth, kHeight);
  std::printf("FrameLoader loadPlanes+storePlanes (the stitcher's path): %.2f fps\n", planes);
  std::printf("FrameLoader load+store, merged (Y, Cb, Cr) and reduced: %.2f fps\n", merged);
  std::printf("floor (glTexSubImage2D + glReadPixels): %.2f fps\n", floor);
  std::printf("frame-transfer-ratio: %.3f\n", planes / floor);
  return 0;
}
