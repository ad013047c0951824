#include "stitcher/engine/pixel_path.h"

namespace Utility {

bool isSupporFullRangePixelFormat() {
  // FFmpeg handles NV12 with full colour range natively: the fast path is always available here.
  static const bool supported = true;
  return supported;
}

}  // namespace Utility
