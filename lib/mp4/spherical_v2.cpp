/*
 * Builds the boxes that describe a full-sphere video: st3d with the stereo mode, then sv3d with
 * the source string, the pose and the projection bounds. Bodies are filled first and wrapped from
 * the inside out, because a box takes its size from its finished body.
 */
#include "mp4/spherical_v2.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace MP4 {

namespace {

// A box of `type` around `body`.
ByteArray box(const char* type, const ByteArray& body) {
  ByteArray out;
  out.append32(static_cast<uint32_t>(body.size() + 8));
  out.append(std::string_view(type, 4));
  out.append(body);
  return out;
}

// Version 0, no flags.
void fullBoxPrefix(ByteArray& body) { body.append32(0); }

}  // namespace

int32_t fixed16_16(double degrees) {
  // Infinity and not-a-number become 0. Values outside the range are held at its limits, since
  // casting them would be undefined. 90 degrees gives 5898240, and 40000 gives 2147483647.
  if (!std::isfinite(degrees)) return 0;
  const double scaled = std::round(degrees * 65536.0);
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

ByteArray sphericalV2Boxes(const std::string& source, const SphericalPose& pose, StereoMode stereo) {
  ByteArray st3d;
  fullBoxPrefix(st3d);
  st3d.append8(static_cast<uint8_t>(stereo));

  ByteArray svhd;
  fullBoxPrefix(svhd);
  // The string is cut at its first zero byte, because the zero appended next is what ends it for a
  // reader.
  svhd.append(std::string_view(source.data(), source.find('\0') == std::string::npos ? source.size() : source.find('\0')));
  svhd.append8(0);

  ByteArray prhd;
  fullBoxPrefix(prhd);
  prhd.append32(static_cast<uint32_t>(fixed16_16(pose.yawDegrees)));
  prhd.append32(static_cast<uint32_t>(fixed16_16(pose.pitchDegrees)));
  prhd.append32(static_cast<uint32_t>(fixed16_16(pose.rollDegrees)));

  // Bounds top, bottom, left, right as 0.32 fractions cropped away: none for a full sphere.
  ByteArray equi;
  fullBoxPrefix(equi);
  for (int i = 0; i < 4; ++i) equi.append32(0);

  ByteArray proj = box("prhd", prhd);
  proj.append(box("equi", equi));

  ByteArray sv3d = box("svhd", svhd);
  sv3d.append(box("proj", proj));

  ByteArray out = box("st3d", st3d);
  out.append(box("sv3d", sv3d));
  return out;
}

}  // namespace MP4
