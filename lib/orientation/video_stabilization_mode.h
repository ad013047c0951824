// The stabilisation the camera recorded combined with what the user asked for: yaw off, following
// (shake removed, slow turns kept) or locked direction, and image stabilisation on or off.
#pragma once

#include <cstdint>

class VideoStabilizationMode {
public:
  enum MODE : int32_t {
    LOCK_DIR_REQUESTED = -2,  // "-lockDir"
    AUTO = -1,
    OFF = 0,
    FOLLOW = 1,
    LOCK_DIR = 2,
  };

  int32_t source = -1;       // value recorded in the source's maker note
  int32_t exif = -1;         // value to write into the output's maker note
  int32_t yaw = AUTO;        // requested yaw mode
  int32_t image = -1;        // image stabilisation: -1 automatic, 0 off, 1 on
  int32_t resolvedYaw = -1;  // yaw mode after resolving against the source
  float imageGain = 1.0f;    // gain of the image stabiliser
};
