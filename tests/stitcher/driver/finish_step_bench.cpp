// Benchmark of the metadata finishing step alone, on a stitched output that already exists: times
// finishMetadata on it (the output is edited; give it a copy) and prints how many bytes of the file it
// wrote or replaced, as seen from outside (same file or not, length before and after).
//   finish_step_bench SOURCE OUTPUT FRAMES
// Last line: "finishing: S s, output SAME|REPLACED, L0 -> L1 bytes".
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gltk/wchar.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "stitcher/driver/metadata_finish.h"
#include "stitcher/driver/option.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: finish_step_bench SOURCE OUTPUT FRAMES\n");
    return 2;
  }
  struct stat before {};
  if (::stat(argv[2], &before) != 0) return 1;
  Option option;
  option.source = GLTK::wchar::mbs2wcs(argv[1]);
  option.output = GLTK::wchar::mbs2wcs(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = finishMetadata(option, option.output, AccelSensorStreamEmbed(), static_cast<unsigned>(std::atoi(argv[3])));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct stat after {};
  if (!ok || ::stat(argv[2], &after) != 0) {
    std::fprintf(stderr, "the finishing step failed\n");
    return 1;
  }
  std::printf("finishing: %.3f s, output %s, %lld -> %lld bytes\n", seconds,
              before.st_ino == after.st_ino ? "SAME" : "REPLACED", static_cast<long long>(before.st_size),
              static_cast<long long>(after.st_size));
  return 0;
}
