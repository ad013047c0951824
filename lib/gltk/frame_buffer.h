// The frame-buffer object the render-to-texture passes draw through.
#pragma once

#include "gltk/renderable.h"

namespace GLTK {

class FrameBuffer : public BasicBuffer {
public:
  FrameBuffer();
  ~FrameBuffer() override;

  void deleteBuffer() override;
  // Binds it as GL_FRAMEBUFFER (nothing when the name is 0).
  void bind() const;
  // True when the bound frame buffer is complete; otherwise one console line naming the pass.
  // Callers draw the pass anyway: an incomplete target only loses that pass.
  static bool checkFrameStatus(const wchar_t* label);
};

}  // namespace GLTK
