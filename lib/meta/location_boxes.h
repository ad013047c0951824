// The three location boxes of "moov.udta", built from a position: "@xyz" (the camera's own text),
// "loci" (3GPP location information, 16.16 fixed point) and "©xyz" (ISO 6709 with a length and
// language prefix). Whole boxes, header included, big-endian.
#pragma once

#include "meta/gps_info.h"
#include "mp4/byte_array.h"

namespace LocationBoxes {

ByteArray xyz(const GPSInfo& gps);
// An altitude that is not set is written as 0.
ByteArray loci(const GPSInfo& gps);
ByteArray cxyz(const GPSInfo& gps);

}  // namespace LocationBoxes
