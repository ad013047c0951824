// A per-frame output mesh on the GPU: its vertex buffer is refilled every frame and drawn with the
// index lists kept on the CPU side. Attributes: 0 "position" (clip x, y), 1 "texcoord", 2 "seam",
// 3 "cell", 4 "curve".
#pragma once

#include <epoxy/gl.h>

#include "stitcher/engine/sphere_mesh.h"

class SphereMeshDraw {
public:
  SphereMeshDraw() = default;
  ~SphereMeshDraw();
  SphereMeshDraw(const SphereMeshDraw&) = delete;
  SphereMeshDraw& operator=(const SphereMeshDraw&) = delete;

  // Takes the mesh's vertices into the buffer; the mesh must outlive the draws that follow.
  void upload(const SphereMesh& mesh);
  // The cells drawn without blending, and those blended across the seam band.
  void drawOpaque() const;
  void drawBlended() const;

  // Binds the attribute names above to their locations (the program's attribute callback).
  static void bindAttributes(GLuint program);

private:
  void drawList(const std::vector<uint32_t>& indices) const;

  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  const SphereMesh* mesh_ = nullptr;
};
