// ffprobe/ffmpeg runner and a top-level box lister for the media tests.
#include "probe_tool.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace clips {

namespace {
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

std::string ffprobe(const std::string& arguments, const std::string& path) {
  const std::string command = "ffprobe -v error " + arguments + " " + quote(path) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  return ::pclose(pipe) == 0 ? out : "";
}

std::vector<std::string> values(const std::string& output, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
  }
  return found;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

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
    if (boxSize == 1) {
      file.read(reinterpret_cast<char*>(header + 8), 8);
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
    } else if (boxSize == 0) {
      boxSize = size - pos;
    }
    if (boxSize < 8) break;
    pos += boxSize;
  }
  return types;
}

}  // namespace clips
