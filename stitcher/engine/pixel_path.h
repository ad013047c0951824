// Which pixel format the stitcher's frames travel in, decided once for the process.
#pragma once

namespace Utility {

// Whether the full-range bi-planar 4:2:0 pixel format is the one to use; fixed for the process.
bool isSupporFullRangePixelFormat();

}  // namespace Utility
