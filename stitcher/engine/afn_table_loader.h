// Loading a lens's calibration box ("moov.udta.RDT1" for lens A, "RDT2" for lens B) into its mesh,
// with the exit status for the two ways it can fail (kExitTableMissing, kExitTableUnreadable).
#pragma once

#include <cstdint>
#include <vector>

#include "stitcher/engine/camera_afn_draw.h"
#include "stitcher/engine/exit_status.h"

namespace MP4 {
class Container;
}

// What the loading takes from the run: the source probe's camera generation and maker-note geometry,
// and the options.
struct AfnTableInputs {
  int32_t cameraVersion = 0;
  int32_t frameWidth = 1920;
  bool ignoreTableMagic = false;
  CameraAfnDraw::Stitching stitching;
};

namespace AfnTableLoader {

// The largest payload any recognised table has (the largest table behind four extra bytes); a bigger
// box is refused without being read.
inline constexpr uint64_t kMaxPayload = CameraAfnDraw::kLength2944Ibis + 4;

// Builds the mesh from a payload: lens B with load, lens A with load2. On failure the payload is tried
// again without its first four bytes when ignoreTableMagic is set (and it is at least 5 bytes long).
// False with status 4 when no build succeeded.
bool loadPayload(CameraAfnDraw& mesh, bool lensB, const uint8_t* payload, size_t length, const AfnTableInputs& inputs,
                 int32_t& status);

// The box of the lens in the container: missing → status 5; 8 bytes or less, unreadable or too large
// → status 4; otherwise loadPayload.
bool loadAfnTable(const MP4::Container& container, bool lensB, const AfnTableInputs& inputs, CameraAfnDraw& mesh,
                  int32_t& status);

}  // namespace AfnTableLoader
