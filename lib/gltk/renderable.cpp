// Render-buffer holder and the frame-buffer object.
#include "gltk/renderable.h"

#include "gltk/console.h"
#include "gltk/frame_buffer.h"

namespace GLTK {

// Runs after any derived destructor, so a name still set here belongs to a render buffer.
Renderable::~Renderable() {
  // A derived class has already released its own object and zeroed the name.
  if (name_ != 0) Renderable::deleteBuffer();
}

void Renderable::deleteBuffer() {
  if (name_ != 0) glDeleteRenderbuffers(1, &name_);
  name_ = 0;
}

// The name is generated once and kept, so a repeated call replaces the storage of the same render
// buffer. size_ has to follow the storage, because the still-image writers read back that many
// pixels.
void Renderable::allocate(Vector2i size, GLenum internalFormat) {
  size_ = size;
  if (name_ == 0) glGenRenderbuffers(1, &name_);
  glBindRenderbuffer(GL_RENDERBUFFER, name_);
  glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, size.x, size.y);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// target_ holds the attachment point here, not a bind target, and the receiving frame buffer must
// already be bound.
void Renderable::attach() {
  if (name_ != 0) glFramebufferRenderbuffer(GL_FRAMEBUFFER, target_, GL_RENDERBUFFER, name_);
}

FrameBuffer::FrameBuffer() : BasicBuffer(GL_FRAMEBUFFER, 0) { glGenFramebuffers(1, &name_); }

FrameBuffer::~FrameBuffer() { FrameBuffer::deleteBuffer(); }

void FrameBuffer::deleteBuffer() {
  if (name_ != 0) glDeleteFramebuffers(1, &name_);
  name_ = 0;
}

void FrameBuffer::bind() const {
  if (name_ != 0) glBindFramebuffer(GL_FRAMEBUFFER, name_);
}

// Judges whichever frame buffer is bound to GL_FRAMEBUFFER, so bind() and the attachments come
// first.
bool FrameBuffer::checkFrameStatus(const wchar_t* label) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  Console::out(L"Failed to make complete framebuffer object for %ls: %x\n", label, static_cast<unsigned>(status));
  return false;
}

}  // namespace GLTK
