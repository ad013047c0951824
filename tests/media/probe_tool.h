// Asks the ffprobe program about a file written by the tests (an outside check of what our writer made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clips {

// Runs `ffprobe -v error <arguments> <path>` and returns its standard output ("" when it fails).
std::string ffprobe(const std::string& arguments, const std::string& path);
// The value of "key=value" lines in ffprobe's default output, in order.
std::vector<std::string> values(const std::string& output, const std::string& key);
// Runs a shell command (the ffmpeg program in fixtures); true when it exits with 0.
bool run(const std::string& command);
// The colour description in the first video parameter set's VUI, as the numbers a decoder reads there:
// "matrix/primaries/transfer/full-range flag", e.g. "1/1/1/0" for limited-range BT.709; "" without one.
std::string vuiColour(const std::string& path);

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B bytes, rows without padding
  const uint8_t* at(int x, int y) const { return pixels.data() + 3 * (size_t(y) * size_t(width) + size_t(x)); }
};
// The first picture as the ffmpeg program shows it: decoded to RGB with the matrix and range the stream is
// tagged with. Empty when it cannot be decoded.
RgbPicture firstPictureRgb(const std::string& path);
// Mean absolute difference per channel value between two pictures of one size (255 when the sizes differ).
double meanDifference(const RgbPicture& a, const RgbPicture& b);
// The share (0 … 1) of channel values of two pictures of one size that differ by more than `levels` (1 when
// the sizes differ). Coding noise stays within a few levels; a wrong matrix moves every saturated colour.
double shareDifferingBeyond(const RgbPicture& a, const RgbPicture& b, int levels);

// Top-level box types of an MP4 file, in file order.
std::vector<std::string> topLevelBoxes(const std::string& path);

}  // namespace clips
