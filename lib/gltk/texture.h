// A 2D texture that stays bound on its own texture unit for its whole life, so the passes never
// fight over units: the sampler uniform just names the unit.
#pragma once

#include "gltk/renderable.h"

namespace GLTK {

class Texture : public Renderable {
public:
  // `unit` is GL_TEXTURE0 + n. The format serves as internal format and as data format.
  Texture(GLenum unit, Vector2i size, const void* data, GLenum format, GLenum type, GLint filter, GLint wrapS,
          GLint wrapT);
  ~Texture() override;

  // Records the size and (re-)uploads level 0; null data allocates without contents. The name is
  // generated on first use and kept across re-loads.
  void load(Vector2i size, const void* data, GLint internalFormat, GLenum dataFormat, GLenum type);
  // Replaces the contents of level 0 without re-allocating (same size and format as the last load).
  void update(const void* data, GLenum dataFormat, GLenum type, GLint rowLength = 0);

  void deleteBuffer() override;
  // Level 0 as colour attachment 0 of the bound GL_FRAMEBUFFER; nothing when there is no name yet.
  void attach() override;

  GLenum unit() const { return target_; }
  GLint unitIndex() const { return static_cast<GLint>(target_ - GL_TEXTURE0); }
  // Selects the unit and binds the texture on it.
  void bind() const;

private:
  GLint filter_;
  GLint wrapS_;
  GLint wrapT_;
};

}  // namespace GLTK
