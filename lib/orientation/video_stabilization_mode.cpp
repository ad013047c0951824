// Resolving the stabilisation request and describing the result.
#include "orientation/video_stabilization_mode.h"

#include <locale>
#include <sstream>

VideoStabilizationMode::MODE VideoStabilizationMode::yawMode(VIDEO_STABILIZATION value) {
  switch (value & 7) {
    case 1:
    case 4:
      return FOLLOW;
    case 3:
    case 5:
      return LOCK_DIR;
    default:
      return OFF;
  }
}

void VideoStabilizationMode::resolvState(VIDEO_STABILIZATION recorded, bool hasGyro) {
  if (recorded != 0 && recorded != -1) {
    // The camera already stabilised the movie: doing it again would fight the camera's correction.
    if (yaw < 0) yaw = OFF;
    const int32_t m = recorded & 7;
    resolvedYaw = (m == 5 || m == 3) ? LOCK_DIR : FOLLOW;
  } else {
    if (yaw == AUTO) yaw = FOLLOW;
    if (yaw == LOCK_DIR_REQUESTED) yaw = LOCK_DIR;
    resolvedYaw = yaw;
  }

  if (!hasGyro) {
    // Without a gyroscope the heading cannot be followed; the picture itself is the only cue left.
    yaw = OFF;
    resolvedYaw = OFF;
    if (image == -1) image = 1;
  } else if (image == -1) {
    image = 0;
  }

  int32_t plain = 0;
  int32_t withImage = 8;
  if (recorded != -1 && recorded != 0 && recorded != 2) {
    plain = recorded;
    withImage = recorded | 8;
  } else if (yaw == FOLLOW) {
    plain = 4;
    withImage = 12;
  } else if (yaw == LOCK_DIR) {
    plain = 5;
    withImage = 13;
  }
  exif = image == 1 ? withImage : plain;
  source = recorded;
}

void VideoStabilizationMode::to_s(std::wstring& out) const {
  std::wostringstream text;
  text.imbue(std::locale::classic());  // the gain is always written with a decimal point
  text << L"yaw:";
  switch (yaw) {
    case OFF: text << L"disabled"; break;
    case FOLLOW: text << L"enabled"; break;
    case LOCK_DIR: text << L"lockDir"; break;
    default: text << L"UNDEF"; break;
  }
  text << L",image:";
  switch (image) {
    case 1: text << L"enabled,image_gain:" << imageGain; break;
    case 0: text << L"disabled"; break;
    default: text << L"UNDEF"; break;
  }
  text << L",source:" << source << L",exif:" << exif;
  out = text.str();
}

void VideoStabilizationMode::stabilizeModeSummary(std::string& out) const {
  out = "yaw:";
  switch (resolvedYaw) {
    case OFF: out += "disabled"; break;
    case FOLLOW: out += "enabled"; break;
    case LOCK_DIR: out += "lockDir"; break;
    default: out += "unknown"; break;
  }
  out += ",image:";
  switch (image) {
    case 1: out += "enabled"; break;
    case 0: out += "disabled"; break;
    default: out += "unknown"; break;
  }
}
