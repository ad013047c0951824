// Textures, frame buffers, programs, drawables and fences on the off-screen context.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gltk/drawable.h"
#include "gltk/frame_buffer.h"
#include "gltk/program.h"
#include "gltk/sync.h"
#include "gltk/texture.h"

namespace {

using namespace GLTK;

// Renders small textures through the toolkit's classes and reads single pixels back to see what
// arrived. Most drawing tests share this vertex shader, whose `position` and `texcoord` attributes
// are bound before linking, and a panel that covers the target. They go through pass(), which
// leaves its target attached so that pixelAt() can read it straight afterwards. Textures keep to
// their own units and programs keep their uniforms between passes, and the tests depend on both.
const char* kVertex = R"(#version 120
attribute vec3 position;
attribute vec2 texcoord;
varying vec2 v_texcoord;
void main() { gl_Position = vec4(position, 1.0); v_texcoord = texcoord; }
)";

// Left half from textureL, right half from textureR.
const char* kTwoSamplers = R"(#version 120
uniform sampler2D textureL;
uniform sampler2D textureR;
varying vec2 v_texcoord;
void main() { gl_FragColor = v_texcoord.x < 0.5 ? texture2D(textureL, v_texcoord) : texture2D(textureR, v_texcoord); }
)";

const char* kCopy = R"(#version 120
uniform sampler2D texture;
varying vec2 v_texcoord;
void main() { gl_FragColor = texture2D(texture, v_texcoord); }
)";

// Writes (M · (0.1, 0.2, 0.3)) into r, g, b.
const char* kMatrix = R"(#version 120
uniform mat3 tilt;
void main() { gl_FragColor = vec4(tilt * vec3(0.1, 0.2, 0.3), 1.0); }
)";

// Reads from whichever frame buffer is bound, so it must follow the pass it checks. Rows count
// from the bottom, as GL does.
std::array<uint8_t, 4> pixelAt(int x, int y) {
  std::array<uint8_t, 4> p{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  return p;
}

// An empty RGBA target that lives on the given unit. Nearest filtering lets a later pass sample
// exact texels, without blending at colour borders.
Texture rgbaTarget(GLenum unit, int w, int h) {
  return Texture(unit, {w, h}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

// The render-to-texture pattern: bind, attach, viewport, check, use, uniforms (by the caller), draw, fence.
void pass(FrameBuffer& fb, Texture& target, const Program& program, Drawable::Base& drawable) {
  // Binding comes first because attaching and the status check both act on the bound frame buffer.
  // Nothing is unbound at the end, which is what lets the caller read pixels from the target.
  fb.bind();
  target.attach();
  glViewport(0, 0, target.size().x, target.size().y);
  FrameBuffer::checkFrameStatus(L"test");
  program.use();
  drawable.drawElements();
  // The fence is created after the draw, so waiting on it covers the draw's commands.
  Sync().wait();
}

using GLToolkitTest = GLFixture;

TEST_F(GLToolkitTest, TextureWithoutDataIsAllocatedAttachedAndCleared) {
  // Odd sizes that are not powers of two show that the storage gets exactly the requested size.
  Texture target = rgbaTarget(GL_TEXTURE2, 33, 17);
  EXPECT_NE(target.name(), 0u);
  EXPECT_EQ(target.unitIndex(), 2);
  FrameBuffer fb;
  fb.bind();
  target.attach();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(FrameBuffer::checkFrameStatus(L"clear"));
  // A complete frame buffer must print nothing; only a failure gives a line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  glViewport(0, 0, 33, 17);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Coordinates start at 0, so (32, 16) is the last pixel of a 33x17 target; a smaller storage
  // would not give the clear colour here.
  EXPECT_EQ(pixelAt(32, 16), (std::array<uint8_t, 4>{0, 255, 0, 255}));

  // Re-loading with a new size keeps the name and gives storage of the new size.
  const GLuint name = target.name();
  target.load({64, 8}, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
  EXPECT_EQ(target.name(), name);
  target.attach();
  GLint width = 0;
  // The level query answers for the texture bound to the active unit, so both are set explicitly
  // before asking.
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 64);
}

TEST_F(GLToolkitTest, IncompleteFrameBufferPrintsOneLineWithLabelAndHexStatus) {
  FrameBuffer fb;
  fb.bind();  // nothing attached
  testing::internal::CaptureStdout();
  EXPECT_FALSE(FrameBuffer::checkFrameStatus(L"Panofuse::processTexture afnA"));
  const std::string out = testing::internal::GetCapturedStdout();
  char expected[128];
  // The status is expected as bare hex digits, without "0x", and the line must be the whole
  // output.
  std::snprintf(expected, sizeof expected, "Failed to make complete framebuffer object for Panofuse::processTexture afnA: %x\n",
                static_cast<unsigned>(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
  EXPECT_EQ(out, expected);
}

TEST_F(GLToolkitTest, SamplersOnTheirOwnUnitsSurviveAPassOfAnotherProgram) {
  const std::vector<uint8_t> red(4 * 4 * 4, 0), blue(4 * 4 * 4, 0);
  std::vector<uint8_t> r = red, b = blue;
  // One step of 4 is one RGBA pixel: `r` gets red and alpha, `b` gets blue and alpha, so both
  // textures are opaque.
  for (size_t i = 0; i < r.size(); i += 4) r[i] = 255, r[i + 3] = 255, b[i + 2] = 255, b[i + 3] = 255;
  Texture left(GL_TEXTURE0, {4, 4}, r.data(), GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
               GL_CLAMP_TO_EDGE);
  Texture right(GL_TEXTURE1, {4, 4}, b.data(), GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                GL_CLAMP_TO_EDGE);
  // The targets take units 2 to 4, away from the sources on 0 and 1. A target created on unit 0 or
  // 1 would displace a source texture, and the last pass would sample the wrong image.
  Texture first = rgbaTarget(GL_TEXTURE2, 8, 8), third = rgbaTarget(GL_TEXTURE3, 8, 8), other = rgbaTarget(GL_TEXTURE4, 8, 8);

  Program two, copy;
  ASSERT_TRUE(two.loadShaders(kVertex, kTwoSamplers, Program::bindStandardAttributes,
                              Program::uniforms({"textureL", "textureR"})));
  ASSERT_TRUE(copy.loadShaders(kVertex, kCopy, Program::bindStandardAttributes, Program::uniforms({"texture"})));
  FrameBuffer fb;
  Drawable::Panel panel;

  // GL writes uniforms into the program in use, so use() has to come before them.
  two.use();
  two.uniform("textureL", left);
  two.uniform("textureR", right);
  pass(fb, first, two, panel);
  // On an 8 pixel wide target the centre of x = 1 lies at 1.5 / 8 = 0.19, below 0.5, so it samples
  // the left texture; x = 6 lies at 6.5 / 8 = 0.81 and samples the right one.
  EXPECT_EQ(pixelAt(1, 4), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(6, 4), (std::array<uint8_t, 4>{0, 0, 255, 255}));

  // Another program samples the first result on its own unit.
  copy.use();
  copy.uniform("texture", first);
  pass(fb, other, copy, panel);
  // The same blue as in the source pass: `first` could be sampled from unit 2 without being bound
  // again.
  EXPECT_EQ(pixelAt(6, 4), (std::array<uint8_t, 4>{0, 0, 255, 255}));

  // The two-sampler program again, without setting its uniforms: both textures are still on their units.
  pass(fb, third, two, panel);
  EXPECT_EQ(pixelAt(1, 4), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(6, 4), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(GLToolkitTest, MatrixGoesUpRowByRowWithTheTransposeFlag) {
  Program program;
  ASSERT_TRUE(program.loadShaders(kVertex, kMatrix, Program::bindStandardAttributes, Program::uniforms({"tilt"})));
  Matrix3x3 m;
  // With rows taken as rows, (0.1, 0.2, 0.3) becomes (0.2, 0.3, 0.1). Without the transpose flag
  // GL would read them as columns and give (0.3, 0.1, 0.2), so the matrix is chosen to tell the
  // two apart.
  m = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};  // rows: pick y, z, x
  program.use();
  program.uniform("tilt", m, true);
  Texture target = rgbaTarget(GL_TEXTURE0, 2, 2);
  FrameBuffer fb;
  Drawable::Panel panel;
  pass(fb, target, program, panel);
  const auto p = pixelAt(0, 0);
  // The tolerance of 1 is needed because 0.3 * 255 = 76.5 and 0.1 * 255 = 25.5 fall between two
  // byte values and may round either way.
  EXPECT_NEAR(p[0], 0.2 * 255, 1.0);
  EXPECT_NEAR(p[1], 0.3 * 255, 1.0);
  EXPECT_NEAR(p[2], 0.1 * 255, 1.0);
}

TEST_F(GLToolkitTest, CompileAndLinkFailuresPrintTheirLogsAndLeaveNoProgram) {
  Program program;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(program.loadShaders(kVertex, "#version 120\nvoid main() { gl_FragColor = undefined; }\n",
                                   Program::bindStandardAttributes, Program::uniforms({"texture"})));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(program.name(), 0u);
  // rfind with position 0 only matches at the very start, so the heading must come before the
  // compiler's log.
  EXPECT_EQ(out.rfind("Program complie failed:\n", 0), 0u) << out;
  EXPECT_NE(out.find("undefined"), std::string::npos) << out;  // the compiler's log

  // Both stages compile but do not link: the varying the fragment stage reads is never written.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(program.loadShaders("#version 120\nvoid main() { gl_Position = vec4(0.0); }\n",
                                   "#version 120\nvarying vec2 missing;\nvoid main() { gl_FragColor = vec4(missing, 0.0, 1.0); }\n",
                                   Program::bindStandardAttributes, {}));
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Program link failed:\n", 0), 0u);
  EXPECT_EQ(program.name(), 0u);

  testing::internal::CaptureStdout();
  // A missing source is refused silently, unlike a compile error, and the object stays usable: its
  // name is 0 and looking up a uniform gives -1.
  EXPECT_FALSE(program.loadShaders(nullptr, kCopy, Program::bindStandardAttributes, {}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(program.name(), 0u);
  EXPECT_EQ(program.location("texture"), -1);
}

TEST_F(GLToolkitTest, EmptyDrawablesRefuseToDrawAndTearDownEmptiesThem) {
  Drawable::Base empty(GL_TRIANGLES);
  // With no data, both calls must throw instead of handing GL an empty buffer.
  EXPECT_THROW(empty.bindBuffer(), std::out_of_range);
  EXPECT_THROW(empty.drawElements(), std::out_of_range);

  Drawable::Panel panel;
  ASSERT_EQ(panel.vertices().size(), 4u);
  EXPECT_EQ(panel.vertices()[2].texcoord.u, 1.0f);
  // The vertices are still there; an empty index list alone is enough to refuse the draw.
  panel.indices().clear();
  EXPECT_THROW(panel.drawElements(), std::out_of_range);
  panel.tearDown();
  EXPECT_TRUE(panel.vertices().empty());
}

TEST_F(GLToolkitTest, FenceWaitReturnsOnceTheCommandsAreDone) {
  Sync sync;
  // The constructor already places the fence, so there is something to wait for without a further
  // call.
  EXPECT_TRUE(sync.hasFence());
  sync.wait();
  sync.wait(0);  // a signalled fence answers at once, with any timeout
}

}  // namespace
