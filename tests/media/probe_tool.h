// Asks the ffprobe program about a file written by the tests (an outside check of what our writer made).
#pragma once

#include <string>
#include <vector>

namespace clips {

// Runs `ffprobe -v error <arguments> <path>` and returns its standard output ("" when it fails).
std::string ffprobe(const std::string& arguments, const std::string& path);
// The value of "key=value" lines in ffprobe's default output, in order.
std::vector<std::string> values(const std::string& output, const std::string& key);
// Runs a shell command (the ffmpeg program in fixtures); true when it exits with 0.
bool run(const std::string& command);
// Top-level box types of an MP4 file, in file order.
std::vector<std::string> topLevelBoxes(const std::string& path);

}  // namespace clips
