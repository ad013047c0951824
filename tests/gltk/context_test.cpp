// The off-screen GL context and the capability record on it (llvmpipe when there is no GPU).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>
#include <thread>

#include "gltk/capability.h"
#include "gltk/context.h"

namespace {

// Creates real off-screen contexts and checks that they render, that each thread can have its own,
// and that the capability record filled from them is complete. In each test the context must be
// initialised and made current before the first GL call or load_capability(), since both work on
// the calling thread's current context.
TEST(ContextTest, RendersOffScreenWithDesktopGlAndGlsl120) {
  GLTKContext context;
  ASSERT_TRUE(context.init());
  ASSERT_TRUE(context.makeCurrent());
  EXPECT_FALSE(context.displayKind().empty());
  // epoxy gives the version as ten times the major number plus the minor one, so 21 is OpenGL 2.1,
  // the version that brought GLSL 1.20.
  EXPECT_GE(epoxy_gl_version(), 21);
  EXPECT_FALSE(epoxy_is_desktop_gl() == 0);

  const char* source = "#version 120\nvoid main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }\n";
  GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_TRUE);
  glDeleteShader(shader);

  // A frame buffer with a texture: clear it and read the colour back.
  GLuint texture = 0, fbo = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // A null pointer allocates the 4x4 storage without filling it; the colour read below can only
  // come from the clear.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &texture);
}

TEST(ContextTest, AnotherThreadGetsItsOwnContext) {
  bool ok = false;
  std::thread worker([&] {
    GLTKContext context;
    // The order matters: glGetString needs a current context, and && stops before it when either
    // step fails. The result is read only after join(), so `ok` needs no lock.
    ok = context.init() && context.makeCurrent() && glGetString(GL_VERSION) != nullptr;
  });
  worker.join();
  EXPECT_TRUE(ok);
}

TEST(CapabilityTest, EveryEntryPointAndTheFloatTextureArePresent) {
  GLTKContext context;
  ASSERT_TRUE(context.init() && context.makeCurrent());
  GLTK::GLTKCapability capability;
  capability.load_capability();
  EXPECT_EQ(capability.wordA, 0xFFFFFFFFu);
  EXPECT_EQ(capability.wordB, 0xFFFFu);
  // Only the low three bits are required; the others may differ between drivers.
  EXPECT_EQ(capability.wordC & 0x7, 0x7);
  EXPECT_TRUE(capability.allEntryPointsPresent());
  EXPECT_NE(capability.driver.find(", version "), std::string::npos);
  // The driver text must end with the version, so its tail of the same length is compared.
  EXPECT_EQ(capability.driver.substr(capability.driver.size() - capability.version.size()), capability.version);
  EXPECT_GT(capability.rectangleLimit, 0);
}

TEST(CapabilityTest, AFailedFloatTextureProbeClearsOnlyItsBit) {
  GLTKContext context;
  ASSERT_TRUE(context.init() && context.makeCurrent());
  GLTK::GLTKCapability::setFloatTextureProbe([] { return false; });
  GLTK::GLTKCapability capability;
  capability.load_capability();
  // The probe is static and outlives this test, so it is reset right after loading; otherwise
  // later records in this process would also see it fail.
  GLTK::GLTKCapability::setFloatTextureProbe({});
  EXPECT_EQ(capability.wordA, 0xFFFFFFFFu);
  // Bit 12 alone is cleared: 0xFFFF becomes 0xEFFF.
  EXPECT_EQ(capability.wordB, 0xFFFFu & ~(1u << 12));
  EXPECT_FALSE(capability.allEntryPointsPresent());
}

}  // namespace
