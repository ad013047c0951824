#include "gltk/context.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

bool hasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t len = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[len] == ' ' || p[len] == '\0';
    if (startOk && endOk) return true;
  }
  return false;
}

// A display that can make desktop GL contexts, shared by every context of the process (the first-pass
// thread makes its own context on it). EGL displays are process-wide objects; it is initialised once
// and left to the process exit, because terminating it while another thread's context lives is undefined.
struct SharedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::string kind;
};

EGLDisplay openHardwareDisplay() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_EXT_device_enumeration") ||
      !hasExtension(clientExtensions, "EGL_EXT_platform_device")) {
    return EGL_NO_DISPLAY;
  }
  EGLint count = 0;
  if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0) return EGL_NO_DISPLAY;
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!eglQueryDevicesEXT(count, devices.data(), &count)) return EGL_NO_DISPLAY;
  for (EGLint i = 0; i < count; ++i) {
    const char* deviceExtensions = eglQueryDeviceStringEXT(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
    // Mesa lists its software device too; only a device with a DRM node is real hardware.
    if (hasExtension(deviceExtensions, "EGL_MESA_device_software")) continue;
    if (!hasExtension(deviceExtensions, "EGL_EXT_device_drm")) continue;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<size_t>(i)], nullptr);
    if (display == EGL_NO_DISPLAY) continue;
    EGLint major = 0, minor = 0;
    if (eglInitialize(display, &major, &minor)) return display;
  }
  return EGL_NO_DISPLAY;
}

EGLDisplay openSurfacelessDisplay() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return EGL_NO_DISPLAY;
  return display;
}

const SharedDisplay& sharedDisplay() {
  static SharedDisplay shared;
  static std::once_flag once;
  std::call_once(once, [] {
    shared.display = openHardwareDisplay();
    if (shared.display != EGL_NO_DISPLAY) {
      shared.kind = "hardware EGL device";
      return;
    }
    shared.display = openSurfacelessDisplay();
    if (shared.display != EGL_NO_DISPLAY) shared.kind = "surfaceless (software)";
  });
  return shared;
}

// 32-bit colour and the deepest depth buffer the display offers (32 bits asked first, as the
// renderer was designed with; all drawing goes to frame-buffer objects, so this is only a preference).
EGLConfig chooseConfig(EGLDisplay display) {
  for (EGLint depth : {32, 24, 16, 0}) {
    const EGLint attributes[] = {
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, depth,
        EGL_SURFACE_TYPE, 0,
        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (eglChooseConfig(display, attributes, &config, 1, &found) && found == 1) return config;
  }
  return nullptr;
}

// The context made current on this thread by makeCurrent, until it is destroyed.
thread_local const GLTKContext* t_current = nullptr;

}  // namespace

GLTKContext::~GLTKContext() {
  if (t_current == this) t_current = nullptr;
  if (context_ != EGL_NO_CONTEXT) {
    if (eglGetCurrentContext() == context_) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, context_);
  }
}

bool GLTKContext::init() {
  const SharedDisplay& shared = sharedDisplay();
  if (shared.display == EGL_NO_DISPLAY) {
    std::fprintf(stderr, "GLTKContext::init: no EGL display (neither a GPU device nor Mesa's surfaceless platform)\n");
    return false;
  }
  display_ = shared.display;
  displayKind_ = shared.kind;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    std::fprintf(stderr, "GLTKContext::init: desktop OpenGL is not available (EGL error 0x%04X)\n", eglGetError());
    return false;
  }
  EGLConfig config = chooseConfig(display_);
  const char* displayExtensions = eglQueryString(display_, EGL_EXTENSIONS);
  if (config == nullptr && !hasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
    std::fprintf(stderr, "GLTKContext::init: no 32-bit colour configuration\n");
    return false;
  }
  const EGLint attributes[] = {
      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
      EGL_NONE};
  context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, attributes);
  if (context_ == EGL_NO_CONTEXT) {
    std::fprintf(stderr, "GLTKContext::init: eglCreateContext failed (EGL error 0x%04X)\n", eglGetError());
    return false;
  }
  return true;
}

bool GLTKContext::makeCurrent() const {
  if (context_ == EGL_NO_CONTEXT) return false;
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    std::fprintf(stderr, "GLTKContext::makeCurrent: eglMakeCurrent failed (EGL error 0x%04X)\n", eglGetError());
    return false;
  }
  t_current = this;
  return true;
}

bool GLTKContext::anyCurrent() { return t_current != nullptr; }
