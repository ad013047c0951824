// Assembles a camsynth movie: renders every dual-fisheye frame, encodes it with the project's movie
// writer (moov after the media data), adds the camera boxes to "moov.udta" in place, and writes the
// expected equirectangular picture when asked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/movie_settings.h"

namespace camsynth {

// The camera boxes a settings asks for, in the order they are written.
std::vector<UdtaBox> cameraBoxesFor(const MovieSettings& settings);

// Checks a settings; false with a message for anything that cannot be made.
bool validateSettings(const MovieSettings& settings, std::string& error);

// Writes the movie (and the expected picture). The movie appears under its name only when it is
// complete. `progress`, when set, is called after each encoded frame with (frames done, total).
bool buildMovie(const MovieSettings& settings, std::string& error,
                const std::function<void(int64_t, int64_t)>& progress = {});

// Renders the expected picture of a settings (the size of the movie's frames).
bool writeExpectedPicture(const MovieSettings& settings, std::string& error);

}  // namespace camsynth
