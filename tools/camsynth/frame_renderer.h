// Renders pictures of the world texture: dual-fisheye frames through the precomputed direction
// table (per pixel: one 3×3 rotation and one cube-map lookup) and equirectangular pictures for the
// expected result of a perfect stitch.
#pragma once

#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/fisheye_lens.h"
#include "tools/camsynth/image.h"
#include "tools/camsynth/world_texture.h"

namespace camsynth {

// The dual-fisheye frame a camera with camera-to-world rotation `cameraToWorld` records. `out` must
// already have the table's size.
void renderFisheyeFrame(const DirectionTable& table, const WorldTexture& world, const Mat3& cameraToWorld,
                        RgbImage& out, unsigned threads);

// An equirectangular picture whose pixel directions (camera_model.h) are turned by `frameToWorld`
// before the world is looked up: the identity gives the world itself, a camera's rotation gives
// what a stitch in that camera's own frame shows. `out` must already have its size.
void renderEquirect(const WorldTexture& world, const Mat3& frameToWorld, RgbImage& out, unsigned threads);

}  // namespace camsynth
