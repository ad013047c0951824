// The world scene baked into a cube map, so that rendering a frame costs one table lookup per pixel
// instead of evaluating the scene (and its trigonometry) again: a direction picks a face by its
// largest component and two divisions give the texel. Each face carries a one-texel border taken
// from the scene itself, so bilinear filtering needs no special case at face edges.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/camsynth/geometry.h"
#include "tools/camsynth/world_scene.h"

namespace camsynth {

class WorldTexture {
public:
  // Bakes `scene` with `faceSize` texels along each face edge.
  WorldTexture(const WorldScene& scene, int faceSize, unsigned threads);

  int faceSize() const { return faceSize_; }

  // Bilinear colour along a direction (need not be normalised, must not be zero); 0 … 255 floats.
  void sample(float x, float y, float z, float rgb[3]) const;

private:
  int faceSize_;
  int stride_;                  // faceSize_ + 2
  std::vector<uint8_t> texels_; // 6 faces × stride_² × RGBA
};

}  // namespace camsynth
