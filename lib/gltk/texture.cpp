// Textures on fixed units.
#include "gltk/texture.h"

namespace GLTK {

// The unit travels in target_. Filter and wrap modes are stored because each load applies them
// again.
Texture::Texture(GLenum unit, Vector2i size, const void* data, GLenum format, GLenum type, GLint filter, GLint wrapS,
                 GLint wrapT)
    : Renderable(unit, size), filter_(filter), wrapS_(wrapS), wrapT_(wrapT) {
  load(size, data, static_cast<GLint>(format), format, type);
}

// Releases the name as a texture and zeroes it, so that ~Renderable does not hand it to
// glDeleteRenderbuffers.
Texture::~Texture() { Texture::deleteBuffer(); }

void Texture::deleteBuffer() {
  if (name_ != 0) glDeleteTextures(1, &name_);
  name_ = 0;
}

void Texture::bind() const {
  glActiveTexture(target_);
  glBindTexture(GL_TEXTURE_2D, name_);
}

void Texture::load(Vector2i size, const void* data, GLint internalFormat, GLenum dataFormat, GLenum type) {
  size_ = size;
  glActiveTexture(target_);
  if (name_ == 0) glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter_);
  // Only level 0 is uploaded, so filter_ must not be a mipmap filter, or the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT_);
  // Rows of single-channel and two-channel planes are not 4-byte multiples in general.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, size.x, size.y, 0, dataFormat, type, data);
  // Leaves the unit without a 2D texture, so bind() has to run before a draw samples this one.
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::update(const void* data, GLenum dataFormat, GLenum type, GLint rowLength) {
  glActiveTexture(target_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Counted in pixels, not bytes: a 1920-wide picture stored in 2048-pixel rows passes 2048, and 0
  // means size_.x.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.x, size_.y, dataFormat, type, data);
  // Pixel-store state belongs to the context, so a leftover length would skew later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// target_ is a texture unit here, so the attachment point is fixed instead.
void Texture::attach() {
  if (name_ != 0) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_, 0);
}

}  // namespace GLTK
