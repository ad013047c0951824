// GPU fences.
#include "gltk/sync.h"

namespace GLTK {

Sync::Sync() {
  if (epoxy_gl_version() >= 32 || epoxy_has_gl_extension("GL_ARB_sync")) {
    fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
  // A null fence, whether unsupported or failed to create, selects glFinish.
  wait_ = fence_ != nullptr ? &Sync::waitWithSync : &Sync::waitWithFinish;
}

Sync::~Sync() {
  if (fence_ != nullptr) glDeleteSync(fence_);
}

void Sync::waitWithSync(uint64_t timeout) const {
  // The flush bit submits the fence; without it an unbounded wait might never end.
  glClientWaitSync(fence_, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
}

void Sync::waitWithFinish(uint64_t) const { glFinish(); }

}  // namespace GLTK
