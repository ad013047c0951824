// Writes the seed corpora of the maker-note fuzzers from the fixture builders.
//   meta_fuzz_seeds RMKN_DIRECTORY STILL_DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/camera_note.h"

using testsupport::ByteOrder;
using testsupport::Bytes;
using testsupport::CameraNote;

namespace {

// Truncating means a second run replaces a seed of the same name instead of appending to it. The
// stream creates the file but not its directory, so `dir` must already exist.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Starts from the full note and swaps `stabilize` for `legacyStabilization`, so a seed built from
// it carries the older field without the newer one.
CameraNote legacyNote() {
  CameraNote n = testsupport::fullCameraNote();
  n.stabilize.reset();
  n.legacyStabilization = {{{1, 1}, {2, 1}, {3, 1}}};
  n.zenith = {testsupport::srational(10), testsupport::srational(60)};
  return n;
}

// The two tables have equal length but different fill bytes, so one can be told from the other in
// the written file.
CameraNote dngNote() {
  CameraNote n = testsupport::fullCameraNote();
  n.affineTable1 = Bytes(16, 0xA1);
  n.affineTable2 = Bytes(16, 0xA2);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: meta_fuzz_seeds RMKN_DIRECTORY STILL_DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path rmkn = argv[1], still = argv[2];
  // Must come before the first `write`; missing parents are created too, and a directory that
  // already exists is accepted.
  std::filesystem::create_directories(rmkn);
  std::filesystem::create_directories(still);
  write(rmkn, "bare.rmkn", testsupport::rmknBare(testsupport::fullCameraNote()));
  write(rmkn, "bare_legacy.rmkn", testsupport::rmknBare(legacyNote()));
  write(rmkn, "tiff_be.rmkn", testsupport::rmknTiff(testsupport::fullCameraNote()));
  write(rmkn, "tiff_le.rmkn", testsupport::rmknTiff(testsupport::fullCameraNote(), ByteOrder::Little));
  write(still, "camera.jpg", testsupport::cameraJpeg(testsupport::fullCameraNote()));
  write(still, "camera_le.jpg", testsupport::cameraJpeg(legacyNote(), ByteOrder::Little, false));
  write(still, "camera.dng", testsupport::cameraDng(dngNote()));
  return 0;
}
