// The location boxes of a recorded position in the form the container edit inserts them.
#pragma once

#include "meta/gps_info.h"
#include "mp4/container.h"

namespace LocationBoxes {

// "@xyz", "loci" and ©xyz for the position; all empty (nothing to insert) without latitude and longitude.
MP4::Container::LocationBoxes forContainer(const GPSInfo& gps);

}  // namespace LocationBoxes
