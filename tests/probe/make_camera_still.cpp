// Writes a camera JPEG for benchmarks: the camera's Exif segment and maker note (as the tests build
// them) and a scan of about the size a camera picture has, so that readers see a realistic file.
//   make_camera_still OUTPUT.jpg [SCAN_BYTES]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/camera_note.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_camera_still OUTPUT.jpg [SCAN_BYTES]\n");
    return 2;
  }
  const size_t scan = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 6u << 20;
  testsupport::Bytes jpeg = testsupport::cameraJpeg(testsupport::fullCameraNote());
  // Entropy-coded data before the final EOI; no 0xFF bytes, so no marker appears inside it.
  std::mt19937 random(1);
  testsupport::Bytes data(scan);
  for (auto& b : data) b = static_cast<uint8_t>(random() % 255);
  jpeg.insert(jpeg.end() - 2, data.begin(), data.end());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return out ? 0 : 1;
}
