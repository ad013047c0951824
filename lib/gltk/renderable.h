// GL object holders: the base that owns one GL name, the render target with a size (and the
// still-image writers that read it back), and the one frame-buffer object the passes share.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gltk/gl_types.h"

namespace GLTK {

class TCPSocket;

class BasicBuffer {
public:
  BasicBuffer(GLenum target, GLuint name) : target_(target), name_(name) {}
  virtual ~BasicBuffer() = default;
  BasicBuffer(const BasicBuffer&) = delete;
  BasicBuffer& operator=(const BasicBuffer&) = delete;

  virtual void deleteBuffer() = 0;
  GLenum target() const { return target_; }
  GLuint name() const { return name_; }

protected:
  GLenum target_;
  GLuint name_;
};

// A render target of a known size. On its own it holds a render buffer; the texture derives from it.
class Renderable : public BasicBuffer {
public:
  // `attachment` is where attach() puts it on the bound frame buffer (GL_COLOR_ATTACHMENT0 …).
  Renderable(GLenum attachment, Vector2i size) : BasicBuffer(attachment, 0), size_(size) {}
  ~Renderable() override;

  void deleteBuffer() override;
  // Allocates (or re-allocates) the render buffer's storage.
  void allocate(Vector2i size, GLenum internalFormat);
  virtual void attach();

  Vector2i size() const { return size_; }

  // Still-image writers (library gltk_still). They read the bound frame buffer, which must have this
  // renderable attached. quality is 0 … 1 (JPEG quality 100 × quality).
  // JPEG to the socket in one send; returns what the send returned (-1 when nothing could be encoded).
  int saveToSocket(TCPSocket& socket, float quality) const;
  // JPEG to the stream; true when every byte was written.
  bool saveToStream(FILE* stream, float quality) const;
  // PNG when the path ends in ".png" (any case), JPEG otherwise.
  bool saveToFile(const std::wstring& path, float quality) const;

protected:
  Vector2i size_;
};

}  // namespace GLTK
