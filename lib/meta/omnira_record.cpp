// The maker-note record: defaults, the compass correction for steep pitch, the stitching check, and
// its dump.
#include <cmath>
#include <cstdio>

#include "meta/exif_parser.h"

// NaN marks an angle as unset, which attachCompass() relies on when it tests pitch. adjZenith and
// stabilize use -1 for the same purpose, so 0 remains distinct from unset.
void ExifParser::OMNIRA::clear() {
  version.clear();
  serialNumber.clear();
  type = 0;
  hdr = 0;
  roll = pitch = yaw = compass = std::nanf("");
  aAcc = 0;
  adjZenith = -1;
  stabilize = -1;
  stabilizeYaw = stabilizeLockDir = stabilizeOn = false;
  vQuality = 0;
  stitching = STITCHING{};
}

void ExifParser::OMNIRA::attachCompass() {
  // Near the vertical the recorded heading is that of the lens axis; turn it into the heading of the
  // camera's top. Single precision throughout, as the camera computes it.
  if (std::isnan(pitch) || (pitch >= -45.0f && pitch <= 45.0f)) {
    // A NaN pitch needs its own test: both range comparisons are false for it, and the formula
    // below would turn a usable yaw into NaN.
    compass = yaw;
    return;
  }
  constexpr float kPi = 3.1415927f;
  const float r = roll * kPi / 180.0f;
  const float p = pitch * kPi / 180.0f;
  float a, b;
  if (pitch < -45.0f) {
    a = -(std::sin(p) * std::cos(r));
    b = std::sin(r);
  } else {
    a = std::sin(p) * std::cos(r);
    b = -std::sin(r);
  }
  // With roll 0 and yaw 30, pitch 90 gives h = 180 and pitch -90 gives h = -180; both end at
  // compass 30. With roll 90 they part: about 120 for pitch 90 and 300 for pitch -90.
  const float h = std::atan2(-b, -a) * 180.0f / kPi;
  // fmod keeps the sign of its first argument, so the result can be negative: yaw -30 with h = 180
  // stays -30.
  compass = std::fmod(180.0f - (h - yaw), 360.0f);
}

// convertVersion may be 0, but a single centre coordinate below 1 or a samplingRate of 0 makes the
// whole block invalid.
bool ExifParser::OMNIRA::STITCHING::isValid() const {
  return convertVersion >= 0 && fishImgCenter.x >= 1 && fishImgCenter.y >= 1 && fishMovCenter.x >= 1 &&
         fishMovCenter.y >= 1 && samplingRate > 0;
}

void ExifParser::OMNIRA::dump() const {
  std::printf("\n");
  std::printf("   model: %s\n", model.c_str());
  std::printf("software: %s\n", software.c_str());
  std::printf("     ver: %s\n", version.c_str());
  std::printf("     S/N: %s\n", serialNumber.c_str());
  std::printf("    type: %d\n", type);
  std::printf("     HDR: %d\n", hdr);
  std::printf("     yaw: %f\n", static_cast<double>(yaw));
  std::printf("   pitch: %f\n", static_cast<double>(pitch));
  std::printf("    roll: %f\n", static_cast<double>(roll));
  std::printf("   a/acc: %d\n", aAcc);
  std::printf(" compass: %f\n", static_cast<double>(compass));
  std::printf("adjZenith: %d\n", adjZenith);
  std::printf("stabilize: %d\n", stabilize);
  std::printf("v-quality: %d\n", vQuality);
  std::printf("stitching.isValid: %d\n", stitching.isValid() ? 1 : 0);
  std::printf("   convertVersion: %d\n", stitching.convertVersion);
  std::printf("    fishImgCenter: %d, %d\n", stitching.fishImgCenter.x, stitching.fishImgCenter.y);
  std::printf("    fishMovCenter: %d, %d\n", stitching.fishMovCenter.x, stitching.fishMovCenter.y);
  std::printf("     samplingRate: %f\n", static_cast<double>(stitching.samplingRate));
  std::fflush(stdout);
}
