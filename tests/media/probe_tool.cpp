// ffprobe/ffmpeg runner and a top-level box lister for the media tests.
#include "probe_tool.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/command.h"

namespace clips {

namespace {
using testsupport::shellQuoted;
// The exit status is dropped here, so callers have to judge a failure by the output itself.
std::string readPipe(const std::string& command) { return testsupport::runCommand(command).output; }
}  // namespace

// The arguments go to the shell as they are, so a caller quotes them where needed; only the path
// is quoted here. A failed run gives an empty string, the same as a run that printed nothing.
std::string ffprobe(const std::string& arguments, const std::string& path) {
  const testsupport::CommandResult result =
      testsupport::runCommand("ffprobe -v error " + arguments + " " + shellQuoted(path) + " 2>/dev/null");
  return result.status == 0 ? result.output : "";
}

std::vector<std::string> values(const std::string& output, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The key has to start the line and be followed directly by "=", so "width" does not pick up
    // "coded_width=320". Repeated keys are kept in the order of the output.
    if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
  }
  return found;
}

std::string vuiColour(const std::string& path) {
  const std::string trace = readPipe("ffmpeg -nostdin -v trace -i " + shellQuoted(path) +
                                     " -map 0:v:0 -c copy -bsf:v trace_headers -frames:v 1 -f null - 2>&1");
  auto field = [&](const std::string& name) -> std::string {
    // The spaces around the name keep it from matching inside a longer field name. The first match
    // in the trace is the one used.
    const size_t at = trace.find(" " + name + " ");
    if (at == std::string::npos) return "";
    const size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The value follows the last "= " on the line, after the bits that the filter prints.
    const size_t equals = line.rfind("= ");
    return equals == std::string::npos ? "" : line.substr(equals + 2);
  };
  // Without this flag the stream carries no colour codes, so the result is empty instead of a
  // string with gaps.
  if (field("colour_description_present_flag") != "1") return "";
  return field("matrix_coefficients") + "/" + field("colour_primaries") + "/" + field("transfer_characteristics") +
         "/" + field("video_full_range_flag");
}

RgbPicture firstPictureRgb(const std::string& path) {
  RgbPicture picture;
  const std::string size = ffprobe("-select_streams v:0 -show_entries stream=width,height -of csv=p=0", path);
  if (std::sscanf(size.c_str(), "%d,%d", &picture.width, &picture.height) != 2) return {};
  const std::string bytes = readPipe("ffmpeg -nostdin -v error -i " + shellQuoted(path) +
                                     " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  // rgb24 has 3 bytes per pixel, so 320 x 160 must give 153600 bytes. Any other length means the
  // decode failed or was cut short, and an empty picture is returned.
  if (bytes.size() != size_t(picture.width) * size_t(picture.height) * 3) return {};
  picture.pixels.assign(bytes.begin(), bytes.end());
  return picture;
}

// Pictures that are empty or differ in size count as 255, the largest difference possible, so they
// fail any sensible upper limit.
double meanDifference(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty())
    return 255;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / double(a.pixels.size());
}

double shareDifferingBeyond(const RgbPicture& a, const RgbPicture& b, int levels) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1;
  size_t beyond = 0;
  // Each colour channel is counted on its own, not each pixel, and a difference of exactly levels
  // is still within bounds.
  for (size_t i = 0; i < a.pixels.size(); ++i) beyond += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > levels;
  return double(beyond) / double(a.pixels.size());
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A box starts with a 4-byte big-endian size that includes the header, then a 4-character type.
// Stepping by that size skips the contents, so nested boxes are not listed.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> types;
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(file.tellg());
  uint64_t pos = 0;
  while (pos + 8 <= size) {
    unsigned char header[16];
    file.seekg(static_cast<std::streamoff>(pos));
    file.read(reinterpret_cast<char*>(header), 8);
    uint64_t boxSize = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) | (uint64_t(header[2]) << 8) | header[3];
    types.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    // A size of 1 means that the real size follows the type as 64 bits; a size of 0 means that the
    // box runs to the end of the file.
    if (boxSize == 1) {
      file.read(reinterpret_cast<char*>(header + 8), 8);
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
    } else if (boxSize == 0) {
      boxSize = size - pos;
    }
    // A size smaller than the header is invalid, and a step of 0 would loop forever. The type of
    // such a box is already in the list.
    if (boxSize < 8) break;
    pos += boxSize;
  }
  return types;
}

}  // namespace clips
