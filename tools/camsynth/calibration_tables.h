// The lens calibration tables of a camsynth movie ("moov.udta.RDT1" for lens A, "RDT2" for lens B),
// written so that the stitcher's mesh of each lens lands exactly on camsynth's own lens circles.
//
// Seam frame (the frame the tables are a grid over): grid column c and row r of a W × H table stand for
// longitude φ = 2π·c/(W−1) and polar angle ϑ = π·r/(H−1) from lens A's optical axis, the direction
//   q = (sinϑ·cosφ, cosϑ, sinϑ·sinφ)
// with q.x = the camera's top (+Zc), q.y = lens A's optical axis, q.z = q.x × q.y. Lens A covers the
// rows before the middle one (ϑ < 90°), lens B the rest; the seam is the middle row. The stitcher's
// fixed base orientation turns this frame into a level picture centred on lens A.
//
// Which lens is A follows the table's conversion type: types 1 and 2 put lens A in the left half of the
// frame (camsynth's front lens), types 3 to 8 in the right half (camsynth's back lens).
//
// Generations: Tern writes the older 113 × 57 tables (magic 70 38 20 20, or 70 38 00 01 for the
// second variant); Lark, Wren, Kite and unknown models the 169 × 85 tables (A8 54 20 20); Ibis the
// 211 × 106 tables (D2 69 20 20). The conversion type follows the model and the frame width (above
// 2048: the 4K conversion) unless the maker note carries a valid stitching geometry, which then
// replaces it (type 8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/geometry.h"
#include "tools/camsynth/maker_note.h"

namespace camsynth {

enum class TableVariant { None, First, Second };

struct CalibrationTables {
  int type = 0;  // the conversion type the stitcher applies to these tables (1 … 8)
  std::vector<uint8_t> lensA;  // payload of RDT1
  std::vector<uint8_t> lensB;  // payload of RDT2
};

// The conversion type the stitcher will choose for this model text, frame width and geometry.
int calibrationTableType(const std::string& model, int frameWidth, TableVariant variant,
                         const std::optional<StitchingGeometry>& geometry);

CalibrationTables buildCalibrationTables(const std::string& model, int height, double fovDegrees, TableVariant variant,
                                         const std::optional<StitchingGeometry>& geometry);

// Seam-frame direction of grid point (column, row) of a width × height table.
Vec3 seamDirection(int column, int row, int width, int height);
// Camera direction of a seam-frame direction, for lens A being the front lens (types 1, 2) or the back.
Vec3 cameraDirectionOfSeam(Vec3 q, bool lensAIsFront);
// Frame position (pixel-edge coordinates of the whole W × H frame) at which a lens sees a camera
// direction, continuing the equidistant model beyond the rim so that every grid point has a value.
void lensFramePosition(bool front, Vec3 cameraDirection, int height, double fovDegrees, double& x, double& y);

}  // namespace camsynth
