// Parallax on whole dual-fisheye frames: near objects in the lens overlap appear displaced in the
// back lens against the front lens by the known per-block seam shifts of a ParallaxProfile. Called
// after a frame has been rendered; it re-renders the back lens's pixels near the seam.
//
// The shift of block b, (x, y) in strip pixels of a 2048-pixel seam circle, turns into angles of
// x·2π/2048 along the seam (towards growing seam angle, from the camera's top towards its left, as
// in seam_strips.h) and y·2π/2048 across it (towards the front lens). The back lens shows at a seam
// position what lies that far back along the seam, so its picture is the front lens's moved by
// +shift. The shift is whole up to 7° behind the seam and fades out by 10° (the lens rim at 200°).
#pragma once

#include "tools/camsynth/fisheye_lens.h"
#include "tools/camsynth/image.h"
#include "tools/camsynth/seam_strips.h"
#include "tools/camsynth/world_texture.h"

namespace camsynth {

void applySeamParallax(const DualFisheye& lenses, const WorldTexture& world, const Mat3& cameraToWorld,
                       const SeamShifts& shifts, RgbImage& frame, unsigned threads);

}  // namespace camsynth
