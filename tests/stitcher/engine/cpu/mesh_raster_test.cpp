// The CPU renderer of the output meshes: the plain, SSE4.1 and AVX2 paths and any number of threads
// write the same bytes, and the picture agrees with the GL renderer's draw of the same meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include <epoxy/gl.h>

#include "engine_shaders.h"
#include "gltk/context.h"
#include "gltk/frame_buffer.h"
#include "gltk/program.h"
#include "gltk/texture.h"
#include "stitcher/engine/cpu/mesh_raster.h"
#include "stitcher/engine/seam_table.h"
#include "stitcher/engine/sphere_mesh.h"
#include "stitcher/engine/gl/sphere_mesh_draw.h"

namespace {

// Draws the sphere meshes of a synthetic dual-fisheye frame with MeshRaster and compares the
// resulting planes. Scene turns two lens grids and a seam table into meshes, sourcePicture
// supplies the pixels, and rasterise runs a fresh renderer over both. The plain path on one thread
// is the reference for the other paths, thread counts and prefetch settings, which must match it
// byte for byte. The tests of settling and path choice instead keep one renderer across calls,
// because that state lives in it. The fixture at the end repeats the draw in GL and compares by
// signal-to-noise ratio, as filtering there need not round alike.
constexpr double kPi = std::numbers::pi;

// Returns the product Rx(roll) · Rz(pitch), summed in double and narrowed to float only at the
// end. The order matters: swapping the factors gives another tilt as soon as both angles are
// nonzero.
GLTK::Matrix3x3 rotation(double rollDeg, double pitchDeg) {
  const double a = rollDeg * kPi / 180, b = pitchDeg * kPi / 180;
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double rz[3][3] = {{std::cos(b), -std::sin(b), 0}, {std::sin(b), std::cos(b), 0}, {0, 0, 1}};
  GLTK::Matrix3x3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += rx[i][k] * rz[k][j];
      m.m[i][j] = static_cast<float>(sum);
    }
  return m;
}

// An equidistant 200° lens in one half of a dual-fisheye frame (lens A right, lens B left).
LensGrid fisheyeGrid(bool lensA) {
  // One sample per degree: s steps by 1/360 and t by 1/180. The first and last columns are the
  // same direction, s = 0 and s = 1, so the grid closes on itself.
  const int width = 361, height = 181;
  std::vector<GLTK::Vector2> texcoords;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double s = static_cast<double>(c) / (width - 1), t = static_cast<double>(r) / (height - 1);
      // The angle from the lens axis: lens A looks towards t = 0 and lens B towards t = 1.
      const double angle = lensA ? kPi * t : kPi * (1 - t);
      // Grows linearly with the angle and reaches 0.5 at 100°; at 90° it is 0.45. Directions
      // behind the lens go on past the rim, up to 0.9 at 180°.
      const double radius = angle / (kPi * 100.0 / 180.0) * 0.5;
      // The horizontal radius is halved again because each lens has only half of the frame's
      // width: at 100° lens A spans 0.5 to 1 across and 0 to 1 down.
      texcoords.push_back({static_cast<float>((lensA ? 0.75 : 0.25) + radius * std::cos(2 * kPi * s) * 0.5),
                           static_cast<float>(0.5 + radius * std::sin(2 * kPi * s))});
    }
  return LensGrid(width, height, std::move(texcoords));
}

struct Plane {
  int width, height, channels;
  // Bytes from one row to the next, padding included. It must stay declared before bytes, whose
  // initialiser reads it, since members are initialised in order of declaration.
  size_t stride;
  std::vector<uint8_t> bytes;
  Plane(int w, int h, int ch, size_t padding = 0)
      : width(w), height(h), channels(ch), stride(static_cast<size_t>(w * ch) + padding),
        bytes(stride * static_cast<size_t>(h), 0) {}
  // The view points into bytes and owns nothing, so the Plane has to outlive it.
  RasterPlane view() { return {bytes.data(), width, height, stride, channels}; }
  uint8_t at(int x, int y, int c) const { return bytes[stride * static_cast<size_t>(y) + static_cast<size_t>(x * channels + c)]; }
};

// A smooth picture with fine detail (so that sub-texel positions matter) and hard edges (so that
// the weights and clamping do): a distinct value per channel.
Plane sourcePicture(int width, int height, int channels, size_t padding, unsigned seed) {
  Plane p(width, height, channels, padding);
  // The standard fixes this generator's sequence, so a seed gives the same noise on each run.
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // The waves add at most 60 and the checks 40 either way, so v lies in 28 to 228, and the
        // noise of -4 to 4 widens that to 24 to 232. No source byte is 0, which lets a test take a
        // 0 in the target as a pixel left undrawn.
        const double v = 128 + 60 * std::sin(x * 0.37 + c) * std::cos(y * 0.23) + ((x / 7 + y / 5) % 2 ? 40 : -40);
        p.bytes[p.stride * static_cast<size_t>(y) + static_cast<size_t>(x * channels + c)] =
            static_cast<uint8_t>(std::clamp(v + static_cast<double>(random() % 9) - 4, 0.0, 255.0));
      }
  return p;
}

SeamTable seamTable() {
  float gx[kSeamBlocks], gy[kSeamBlocks];
  for (int k = 0; k < kSeamBlocks; ++k) {
    // Shifts within ±3 and ±2 that change from block to block at different rates, so neighbouring
    // blocks bend the band differently.
    gx[k] = static_cast<float>(3 * std::sin(k * 0.3));
    gy[k] = static_cast<float>(2 * std::cos(k * 0.2));
  }
  return makeSeamTable(256.0f, gx, gy);
}

struct Scene {
  LensGrid a = fisheyeGrid(true), b = fisheyeGrid(false);
  SeamTable seam = seamTable();
  SphereMeshes meshes(int targetWidth, const GLTK::Matrix3x3& m, bool warp) const {
    SphereMeshInputs in;
    in.columns = sphereMeshColumns(targetWidth);
    // Half the columns, rounded up, and at least one: 9 columns give 5 rows.
    in.rows = std::max(1, (in.columns + 1) / 2);
    in.rotation = m;
    in.seam = warp ? &seam : nullptr;
    in.lensA = &a;
    in.lensB = &b;
    SphereMeshes out;
    buildSphereMeshes(in, out);
    return out;
  }
};

// Each call makes its own renderer, so no prefetch timing carries over from an earlier draw. The
// target starts at zero and has 3 bytes of padding per row, which makes a 400-pixel row of one
// channel 403 bytes apart from the next. A refused draw is reported as a failure and the zeroed
// plane is still returned.
Plane rasterise(const SphereMeshes& meshes, Plane& source, int width, int height, int threads, MeshRaster::Path path,
                MeshRaster::Prefetch prefetch = MeshRaster::Prefetch::Fastest) {
  Plane target(width, height, source.channels, 3);
  MeshRaster raster(threads);
  raster.setPath(path);
  raster.setPrefetch(prefetch);
  EXPECT_TRUE(raster.draw(meshes, source.view(), target.view()));
  return target;
}

// Peak signal-to-noise ratio in decibels over all channels. Planes off by one level everywhere
// give 10·log10(65025), about 48.1 dB; identical planes would divide by zero, so they get 99.
// Sizes come from a, and b must match them.
double psnr(const Plane& a, const Plane& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.channels; ++c) {
        const double d = double(a.at(x, y, c)) - double(b.at(x, y, c));
        sum += d * d;
      }
  const double mse = sum / (double(a.width) * a.height * a.channels);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Walks each plane by its own stride and compares only the bytes of pixels, so planes with
// different padding can be equal.
bool samePixels(const Plane& a, const Plane& b) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width * a.channels; ++x)
      if (a.bytes[a.stride * size_t(y) + size_t(x)] != b.bytes[b.stride * size_t(y) + size_t(x)]) return false;
  return true;
}

// The padding belongs to the source plane; rasterise sets the target's. The target width also
// decides how many columns the meshes have.
struct Case {
  int sourceWidth, sourceHeight, targetWidth, targetHeight, channels;
  size_t padding;
  double roll, pitch;
  bool warp;
};

// Odd sizes leave tails shorter than a SIMD block; the tilts push samples past the source's edges
// (the clamping) and the warp bends the band.
const Case kCases[] = {
    {320, 160, 400, 200, 1, 0, 0, 0, false},  {320, 160, 397, 199, 1, 5, 20, 35, true},
    {160, 80, 200, 100, 2, 0, 10, 0, true},   {161, 81, 199, 99, 2, 6, -30, 60, false},
    {2, 2, 64, 32, 1, 0, 45, 10, true},       {3, 2, 33, 17, 2, 1, 90, 0, false},
};

const char* pathName(MeshRaster::Path path) {
  switch (path) {
    case MeshRaster::Path::Plain: return "plain";
    case MeshRaster::Path::Sse41: return "SSE4.1";
    case MeshRaster::Path::Avx2: return "AVX2";
  }
  return "?";
}

const char* prefetchName(MeshRaster::Prefetch prefetch) {
  switch (prefetch) {
    case MeshRaster::Prefetch::Fastest: return "fastest";
    case MeshRaster::Prefetch::EveryPixel: return "every pixel";
    case MeshRaster::Prefetch::EveryFourthPixel: return "every fourth pixel";
    case MeshRaster::Prefetch::None: return "none";
  }
  return "?";
}

// Every path this processor runs, alone and on three threads, with each way of fetching ahead,
// against the plain path on one thread.
TEST(MeshRaster, EveryPathAndThreadCountWritesTheSameBytes) {
  // The plain path on one thread is left out because it is the reference.
  const struct {
    MeshRaster::Path path;
    int threads;
  } runs[] = {{MeshRaster::Path::Plain, 3},
              {MeshRaster::Path::Sse41, 1},
              {MeshRaster::Path::Sse41, 3},
              {MeshRaster::Path::Avx2, 1},
              {MeshRaster::Path::Avx2, 3}};
  const Scene scene;
  int checked = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " → " << c.targetWidth << "x"
                                    << c.targetHeight << " channels " << c.channels);
    Plane source = sourcePicture(c.sourceWidth, c.sourceHeight, c.channels, c.padding, 7);
    const SphereMeshes meshes = scene.meshes(c.targetWidth, rotation(c.roll, c.pitch), c.warp);
    const Plane plain = rasterise(meshes, source, c.targetWidth, c.targetHeight, 1, MeshRaster::Path::Plain);
    for (const auto& run : runs) {
      // Asking for a path the processor lacks leaves another one in place. Without this probe the
      // plain path would be compared under the name of a SIMD path.
      MeshRaster probe(1);
      probe.setPath(run.path);
      if (probe.path() != run.path) continue;  // not on this processor
      for (const auto prefetch : {MeshRaster::Prefetch::EveryPixel, MeshRaster::Prefetch::EveryFourthPixel,
                                  MeshRaster::Prefetch::None}) {
        SCOPED_TRACE(testing::Message() << pathName(run.path) << ", " << run.threads << " threads, prefetch "
                                        << prefetchName(prefetch));
        EXPECT_TRUE(samePixels(
            plain, rasterise(meshes, source, c.targetWidth, c.targetHeight, run.threads, run.path, prefetch)));
        ++checked;
      }
    }
    // Every pixel is drawn (the target started black, the source has no black).
    int black = 0;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x) black += plain.at(x, y, 0) == 0;
    EXPECT_EQ(black, 0);
  }
  // Guards against a run in which everything was skipped. With the plain path alone there are 6
  // cases × 3 prefetch settings = 18 checks.
  EXPECT_GT(checked, 0);
}

// Left to choose, a renderer tries each way of fetching ahead on its first draws of each kind of plane,
// then keeps one; every draw on the way writes the same picture.
TEST(MeshRaster, SettlesOnOneWayOfFetchingAheadPerKindOfPlane) {
  if (MeshRaster::bestPath() == MeshRaster::Path::Plain) GTEST_SKIP() << "no SIMD path on this processor";
  const Scene scene;
  Plane luma = sourcePicture(320, 160, 1, 0, 7), chroma = sourcePicture(160, 80, 2, 0, 7);
  // One set of meshes serves both planes, though the chroma target is half as large each way: draw
  // takes the sizes from the planes.
  const SphereMeshes meshes = scene.meshes(400, rotation(5, 20), true);
  const Plane lumaWant = rasterise(meshes, luma, 400, 200, 1, MeshRaster::Path::Plain);
  const Plane chromaWant = rasterise(meshes, chroma, 200, 100, 1, MeshRaster::Path::Plain);
  MeshRaster raster(2);
  Plane lumaOut(400, 200, 1, 3), chromaOut(200, 100, 2, 3);
  // One untimed draw, then three of each way: the tenth draw of a kind of plane settles it.
  for (int draw = 0; draw < 9; ++draw) {
    // The planes alternate so that a count shared between them would show: ten draws would be
    // reached after five rounds, and this would fail at draw 5.
    EXPECT_EQ(raster.prefetchFor(1), MeshRaster::Prefetch::Fastest) << "draw " << draw;
    ASSERT_TRUE(raster.draw(meshes, luma.view(), lumaOut.view()));
    ASSERT_TRUE(raster.draw(meshes, chroma.view(), chromaOut.view()));
    EXPECT_TRUE(samePixels(lumaWant, lumaOut)) << "draw " << draw;
    EXPECT_TRUE(samePixels(chromaWant, chromaOut)) << "draw " << draw;
  }
  ASSERT_TRUE(raster.draw(meshes, luma.view(), lumaOut.view()));
  EXPECT_NE(raster.prefetchFor(1), MeshRaster::Prefetch::Fastest);
  // Luma has had its tenth draw and chroma only nine, so chroma must still be undecided.
  EXPECT_EQ(raster.prefetchFor(2), MeshRaster::Prefetch::Fastest);
  ASSERT_TRUE(raster.draw(meshes, chroma.view(), chromaOut.view()));
  EXPECT_NE(raster.prefetchFor(2), MeshRaster::Prefetch::Fastest);
  EXPECT_TRUE(samePixels(lumaWant, lumaOut));
  EXPECT_TRUE(samePixels(chromaWant, chromaOut));
  // A setting made by hand replaces the choice already settled.
  raster.setPrefetch(MeshRaster::Prefetch::None);
  EXPECT_EQ(raster.prefetchFor(1), MeshRaster::Prefetch::None);
}

// A new renderer takes the fastest path the processor has (AVX2, then SSE4.1, then plain); a path it
// lacks falls back to plain.
TEST(MeshRaster, TakesTheFastestPathTheProcessorHas) {
  MeshRaster raster(1);
  EXPECT_EQ(raster.path(), MeshRaster::bestPath());
  // Switches the renderer to the path and tells whether it took it. As this changes the renderer,
  // the default path has to be checked before the first call.
  const auto has = [&](MeshRaster::Path path) {
    raster.setPath(path);
    EXPECT_TRUE(raster.path() == path || raster.path() == MeshRaster::Path::Plain) << pathName(path);
    return raster.path() == path;
  };
  const bool avx2 = has(MeshRaster::Path::Avx2), sse41 = has(MeshRaster::Path::Sse41);
  EXPECT_TRUE(has(MeshRaster::Path::Plain));
  EXPECT_EQ(MeshRaster::bestPath(),
            avx2 ? MeshRaster::Path::Avx2 : sse41 ? MeshRaster::Path::Sse41 : MeshRaster::Path::Plain);
}

TEST(MeshRaster, RefusesPlanesItCannotSample) {
  const Scene scene;
  const SphereMeshes meshes = scene.meshes(64, rotation(0, 0), false);
  Plane luma(64, 32, 1), chroma(32, 16, 2), tiny(1, 8, 1);
  MeshRaster raster(1);
  EXPECT_FALSE(raster.draw(meshes, chroma.view(), luma.view()));  // channel counts differ
  EXPECT_FALSE(raster.draw(meshes, tiny.view(), luma.view()));    // no pair of texels to filter
  RasterPlane shortRows = luma.view();
  // A row of 64 one-byte pixels cannot fit in 10 bytes. Only the copied view changes, so luma
  // itself stays usable below.
  shortRows.stride = 10;
  EXPECT_FALSE(raster.draw(meshes, luma.view(), shortRows));
  RasterPlane none = luma.view();
  none.data = nullptr;
  EXPECT_FALSE(raster.draw(meshes, none, luma.view()));
}

// The GL renderer's draw of the same meshes: lens A and lens B's own cells opaque, then lens B
// blended over the band.
class MeshRasterGl : public ::testing::Test {
protected:
  // GL objects need a current context, and a failed assertion here keeps the test body from
  // running.
  void SetUp() override { ASSERT_TRUE(context_.init() && context_.makeCurrent()); }

  Plane drawOnGl(const SphereMeshes& meshes, Plane& source, int width, int height) {
    const GLenum format = source.channels == 1 ? GL_RED : GL_RG;
    const GLint internal = source.channels == 1 ? GL_R8 : GL_RG8;
    GLTK::Texture input(GL_TEXTURE0, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                        GL_CLAMP_TO_EDGE);
    // A texture unit of its own, so that binding the output does not displace the input on unit 0.
    GLTK::Texture output(GL_TEXTURE1, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                         GL_CLAMP_TO_EDGE);
    // GL expects rows to start at multiples of four bytes by default, which would skew a picture
    // whose rows are packed at other lengths.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // No row length is given to GL, so it reads rows back to back and the source may have no
    // padding.
    EXPECT_EQ(source.stride, size_t(source.width * source.channels));
    input.load({source.width, source.height}, source.bytes.data(), internal, format, GL_UNSIGNED_BYTE);
    output.load({width, height}, nullptr, internal, format, GL_UNSIGNED_BYTE);
    const auto attributes = [](GLTK::Program::AttributeBinder& b) { SphereMeshDraw::bindAttributes(b.program()); };
    GLTK::Program opaque, blended;
    std::string blendedSource = EngineShaders::kLensFrag;
    // Goes in after the first line because GLSL wants #version ahead of everything but comments
    // and blank space.
    blendedSource.insert(blendedSource.find('\n') + 1, "#define BLENDED 1\n");
    opaque.loadShaders(EngineShaders::kSphereVert, EngineShaders::kLensFrag, attributes,
                       GLTK::Program::uniforms({"texture"}));
    blended.loadShaders(EngineShaders::kSphereVert, blendedSource.c_str(), attributes,
                        GLTK::Program::uniforms({"texture"}));
    GLTK::FrameBuffer frameBuffer;
    frameBuffer.bind();
    output.attach();
    glViewport(0, 0, width, height);
    SphereMeshDraw drawA, drawB;
    drawA.upload(meshes.lensA);
    // Uploaded once and drawn twice, first its opaque cells and later its blended ones.
    drawB.upload(meshes.lensB);
    opaque.use();
    opaque.uniform("texture", input);
    glDisable(GL_BLEND);
    drawA.drawOpaque();
    drawB.drawOpaque();
    blended.use();
    blended.uniform("texture", input);
    glEnable(GL_BLEND);
    // Colour becomes alpha × new + (1 - alpha) × old: at alpha 0.25, 200 over 100 gives 125. The
    // old colour must therefore be in place, which is why the opaque draws come first. The
    // target's alpha is kept.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    drawB.drawBlended();
    glDisable(GL_BLEND);
    Plane target(width, height, source.channels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows arrive from y = 0 upwards in GL's window and are compared with the CPU's rows from 0
    // on, with no flip.
    glReadPixels(0, 0, width, height, format, GL_UNSIGNED_BYTE, target.bytes.data());
    return target;
  }

  // Held by the fixture so that it outlives the textures, programs and frame buffer that drawOnGl
  // destroys on return.
  GLTKContext context_;
};

TEST_F(MeshRasterGl, AgreesWithTheGlRendererToWithin48Decibels) {
  const Scene scene;
  const Case cases[] = {
      {640, 320, 512, 256, 1, 0, 0, 0, false},
      {640, 320, 768, 384, 1, 0, 12, 40, true},
      {320, 160, 256, 128, 2, 0, -8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.targetWidth << " channels " << c.channels);
    Plane source = sourcePicture(c.sourceWidth, c.sourceHeight, c.channels, 0, 3);
    const SphereMeshes meshes = scene.meshes(c.targetWidth, rotation(c.roll, c.pitch), c.warp);
    const Plane gl = drawOnGl(meshes, source, c.targetWidth, c.targetHeight);
    const Plane cpu = rasterise(meshes, source, c.targetWidth, c.targetHeight, 2, MeshRaster::bestPath());
    const double agreement = psnr(gl, cpu);
    std::printf("%d x %d, %d channel(s): CPU against GL %.2f dB\n", c.targetWidth, c.targetHeight, c.channels, agreement);
    // 48 dB allows a mean squared error of about 1.03, roughly one level per byte.
    EXPECT_GE(agreement, 48.0);
  }
}

}  // namespace
