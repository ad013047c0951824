// The Spherical Video V2 marking of a video track: the `st3d` (stereo layout) and `sv3d` (projection)
// boxes that stand in its visual sample entry, beside the codec configuration. Players and sites that
// read only V2 find the projection here; the V1 XML in the track's uuid box says the same.
#pragma once

#include <string>

#include "mp4/byte_array.h"

namespace MP4 {

struct SphericalPose {
  double yawDegrees = 0;
  double pitchDegrees = 0;
  double rollDegrees = 0;
};

enum class StereoMode : uint8_t { Mono = 0, TopBottom = 1, LeftRight = 2 };

// `st3d` then `sv3d` (svhd with `source`, proj with prhd and a full-sphere equi), whole boxes with
// their headers, ready to insert into a sample entry.
ByteArray sphericalV2Boxes(const std::string& source, const SphericalPose& pose, StereoMode stereo = StereoMode::Mono);

// Degrees as the signed 16.16 fixed point of prhd, saturated at the field's range.
int32_t fixed16_16(double degrees);

}  // namespace MP4
