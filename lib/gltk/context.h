// The off-screen OpenGL context every GPU step of a run needs: EGL on Mesa without any surface,
// desktop OpenGL with the compatibility profile (GLSL 1.20 shaders run on it). A hardware device is
// used when the machine has one; otherwise Mesa's software renderer (llvmpipe).
#pragma once

#include <epoxy/egl.h>

#include <string>

class GLTKContext {
public:
  GLTKContext() = default;
  ~GLTKContext();
  GLTKContext(const GLTKContext&) = delete;
  GLTKContext& operator=(const GLTKContext&) = delete;

  // Creates the context; false (with one line on standard error) when no display or context can be had.
  bool init();
  // Makes the context current on the calling thread.
  bool makeCurrent() const;
  // Whether a context of this class is current on the calling thread (asked without loading EGL).
  static bool anyCurrent();
  EGLContext context() const { return context_; }
  // "hardware EGL device" or "surfaceless (software)": which display the context was made on.
  const std::string& displayKind() const { return displayKind_; }

private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string displayKind_;
};
