// The stabilisation the camera recorded combined with what the user asked for: yaw off, following
// (shake removed, slow turns kept) or locked direction, and image stabilisation on or off.
#pragma once

#include <cstdint>
#include <string>

class VideoStabilizationMode {
public:
  enum MODE : int32_t {
    LOCK_DIR_REQUESTED = -2,  // "-lockDir"
    AUTO = -1,
    OFF = 0,
    FOLLOW = 1,
    LOCK_DIR = 2,
  };

  // The maker note's video-stabilisation word: bits 0-2 the yaw mode (1/4 follow, 3/5 locked
  // direction), bit 3 image stabilisation, -1 not recorded.
  using VIDEO_STABILIZATION = int32_t;

  int32_t source = -1;       // value recorded in the source's maker note
  int32_t exif = -1;         // value to write into the output's maker note
  int32_t yaw = AUTO;        // requested yaw mode
  int32_t image = -1;        // image stabilisation: -1 automatic, 0 off, 1 on
  int32_t resolvedYaw = -1;  // yaw mode after resolving against the source
  float imageGain = 1.0f;    // gain of the image stabiliser

  // Settles the automatic requests against what the camera recorded and whether the movie carries
  // gyroscope data, and fills source, exif and resolvedYaw.
  void resolvState(VIDEO_STABILIZATION recorded, bool hasGyro);
  // The yaw mode a recorded value stands for: 0 off, 1 follow, 2 locked direction.
  static MODE yawMode(VIDEO_STABILIZATION value);
  // "yaw:…,image:…,source:…,exif:…" for the console.
  void to_s(std::wstring& out) const;
  // "yaw:…,image:…" for the output's metadata.
  void stabilizeModeSummary(std::string& out) const;
};
