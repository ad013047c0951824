// Vertex-array objects of the drawables, built once on first draw.
#include "gltk/drawable.h"

#include <cstddef>
#include <stdexcept>

namespace GLTK::Drawable {

// Deletes GL objects if any were built, so the context that made them has to be current here; a
// drawable that was never drawn makes no GL call.
Base::~Base() { tearDown(); }

// The vertices are copied to the GPU here, so later edits through vertices() do not reach a built
// object, while the indices are read afresh at each draw.
void Base::bindBuffer() {
  if (vertices_.empty()) throw std::out_of_range("Drawable::Base::bindBuffer: no vertices");
  glGenVertexArrays(1, &vertexArray_);
  glBindVertexArray(vertexArray_);
  glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(VertexData)), vertices_.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(VertexData),
                        reinterpret_cast<const void*>(offsetof(VertexData, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(VertexData),
                        reinterpret_cast<const void*>(offsetof(VertexData, texcoord)));
  // The array object has already recorded the buffer for both attributes, so unbinding
  // GL_ARRAY_BUFFER afterwards loses nothing.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Base::drawElements() { drawRange(0, indices_.size()); }

void Base::drawRange(size_t first, size_t count) {
  // Testing `first` before subtracting keeps the unsigned difference from wrapping: with 4
  // indices, first 3 and count 2 gives 2 > 1 and throws.
  if (indices_.empty() || first > indices_.size() || count > indices_.size() - first)
    throw std::out_of_range("Drawable::Base::drawElements: index range outside the index list");
  if (vertexArray_ == 0) bindBuffer();
  glBindVertexArray(vertexArray_);
  // Indices come from client memory: no element buffer is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDrawElements(mode_, static_cast<GLsizei>(count), GL_UNSIGNED_INT, indices_.data() + first);
  glBindVertexArray(0);
}

void Base::tearDown() {
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  if (vertexBuffer_ != 0) glDeleteBuffers(1, &vertexBuffer_);
  // Zeroed names make a second call harmless.
  vertexArray_ = 0;
  vertexBuffer_ = 0;
  vertices_.clear();
  indices_.clear();
}

Panel::Panel() : Base(GL_TRIANGLE_FAN) {
  auto vertex = [](float x, float y, float u, float v) {
    VertexData d;
    d.position = {x, y, 0.0f};
    d.texcoord = {u, v};
    return d;
  };
  // Counter-clockwise from the lower left; the fan yields triangles 0-1-2 and 0-2-3.
  vertices_ = {vertex(-1, -1, 0, 0), vertex(1, -1, 1, 0), vertex(1, 1, 1, 1), vertex(-1, 1, 0, 1)};
  indices_ = {0, 1, 2, 3};
}

}  // namespace GLTK::Drawable
