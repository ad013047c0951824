/*
 * Streams a mesh's vertices into a GL buffer and draws its triangles from index lists left in CPU
 * memory. Each upload refills the buffer and remembers the mesh, whose opaque and blended lists
 * the draws then read. Before any upload, draws do nothing.
 */
#include "stitcher/engine/gl/sphere_mesh_draw.h"

#include <cstddef>

SphereMeshDraw::~SphereMeshDraw() {
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  if (vertexBuffer_ != 0) glDeleteBuffers(1, &vertexBuffer_);
}

void SphereMeshDraw::bindAttributes(GLuint program) {
  const char* const names[] = {"position", "texcoord", "seam", "cell", "curve"};
  // Locations take effect only at the program's next link, so this must run before linking.
  for (GLuint i = 0; i < 5; ++i) glBindAttribLocation(program, i, names[i]);
}

void SphereMeshDraw::upload(const SphereMesh& mesh) {
  mesh_ = &mesh;
  if (vertexArray_ == 0) {
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    const auto attribute = [](GLuint index, GLint size, size_t offset) {
      glEnableVertexAttribArray(index);
      glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, sizeof(SphereVertex), reinterpret_cast<const void*>(offset));
    };
    // Each call records the currently bound vertex buffer in the vertex array, so later uploads
    // can refill that buffer without repeating this setup.
    attribute(0, 2, offsetof(SphereVertex, x));
    attribute(1, 2, offsetof(SphereVertex, u));
    attribute(2, 1, offsetof(SphereVertex, seam));
    attribute(3, 2, offsetof(SphereVertex, xi));
    attribute(4, 4, offsetof(SphereVertex, curve));
    glBindVertexArray(0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(SphereVertex)),
               mesh.vertices.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void SphereMeshDraw::drawOpaque() const {
  if (mesh_ != nullptr) drawList(mesh_->opaque);
}

void SphereMeshDraw::drawBlended() const {
  if (mesh_ != nullptr) drawList(mesh_->blended);
}

void SphereMeshDraw::drawList(const std::vector<uint32_t>& indices) const {
  if (indices.empty()) return;
  glBindVertexArray(vertexArray_);
  // With no element buffer bound, the last draw argument is a CPU address, not a buffer offset.
  // This binding belongs to the vertex array, so it follows the bind above.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
  glBindVertexArray(0);
}
