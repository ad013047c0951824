// Adds camera boxes to "moov.udta" of a finished movie without moving a single media byte: the
// movie must end with its "moov" (written after the media data), so "moov" can grow at the end of
// the file. An existing "udta" grows in place (whatever follows it inside "moov" shifts, which is
// safe: chunk offsets point into "mdat", never into "moov"); a movie without one gets a new "udta"
// at the end of "moov".
#pragma once

#include <string>
#include <vector>

#include "tools/camsynth/camera_boxes.h"

namespace camsynth {

// Edits `path` in place. False with a message in `error` when the file is not an MP4 whose last
// top-level box is "moov", or on an I/O failure.
bool appendUdtaBoxes(const std::string& path, const std::vector<UdtaBox>& boxes, std::string& error);

}  // namespace camsynth
