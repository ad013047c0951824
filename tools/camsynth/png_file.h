// Writes an RGB picture as an 8-bit PNG file (the --expect output), through a temporary file and one
// rename so that a failed write never leaves half a picture under the final name.
#pragma once

#include <string>

#include "tools/camsynth/image.h"

namespace camsynth {

// False with a message in `error` on failure.
bool writePng(const std::string& path, const RgbImage& image, std::string& error);
// Reads an 8-bit RGB PNG back (tests); false with a message on failure.
bool readPng(const std::string& path, RgbImage& image, std::string& error);

}  // namespace camsynth
