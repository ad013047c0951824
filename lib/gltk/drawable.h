// Drawables: a vertex array in the fixed 32-byte layout plus an index list, turned into a
// vertex-array object on first draw and reused for every frame after that.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "gltk/gl_types.h"

namespace GLTK::Drawable {

class Base {
public:
  explicit Base(GLenum mode) : mode_(mode) {}
  virtual ~Base();
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  // Builds the vertex-array object and buffer; std::out_of_range for an empty vertex array.
  void bindBuffer();
  // The whole index list; std::out_of_range when it is empty.
  virtual void drawElements();
  void tearDown();

  GLenum mode() const { return mode_; }
  std::vector<VertexData>& vertices() { return vertices_; }
  const std::vector<VertexData>& vertices() const { return vertices_; }
  std::vector<uint32_t>& indices() { return indices_; }
  const std::vector<uint32_t>& indices() const { return indices_; }

protected:
  // Draws `count` indices starting at `first` (checked against the list).
  void drawRange(size_t first, size_t count);

  GLenum mode_;
  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  std::vector<VertexData> vertices_;
  std::vector<uint32_t> indices_;
};

// The full-viewport quad: texture coordinate (0, 0) at clip (-1, -1).
class Panel : public Base {
public:
  Panel();
  ~Panel() override = default;
  void drawElements() override { Base::drawElements(); }
};

}  // namespace GLTK::Drawable
