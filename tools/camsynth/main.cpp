// camsynth: writes a synthetic camera movie from the command line (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/camsynth/camsynth_exit.h"
#include "tools/camsynth/movie_builder.h"
#include "lib/version/version.h"
#include "tools/camsynth/options.h"

// Runs in stages that each end the program on failure: parse, answer help or version, validate,
// build. Bad input returns kCamsynthRefused before buildMovie is called; a failed build returns
// kCamsynthFailed.
int main(int argc, char** argv) {
  using namespace camsynth;
  CommandLine line;
  std::string error;
  if (!parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line, error)) {
    std::fprintf(stderr, "camsynth: %s\n%s", error.c_str(), "Try 'camsynth --help'.\n");
    return kCamsynthRefused;
  }
  // Help and version are answered before validateSettings, so they work even with settings it
  // would refuse.
  if (line.help) {
    std::fputs(usageText(), stdout);
    return kCamsynthDone;
  }
  if (line.version) {
    // The precision limits printing to size() characters, so the text needs no terminator.
    std::printf("camsynth %.*s\n", static_cast<int>(omnira::kVersion.size()), omnira::kVersion.data());
    return kCamsynthDone;
  }
  if (!validateSettings(line.settings, error)) {
    std::fprintf(stderr, "camsynth: %s\n", error.c_str());
    return kCamsynthRefused;
  }
  // The carriage return makes each count overwrite the last on one stderr line. That line stays
  // open, which is why the code after it prints a newline first, on failure as well as on success.
  auto progress = [&](int64_t done, int64_t total) {
    if (!line.quiet) std::fprintf(stderr, "camsynth: frame %lld/%lld\r", (long long)done, (long long)total);
  };
  if (!buildMovie(line.settings, error, progress)) {
    std::fprintf(stderr, "\ncamsynth: %s\n", error.c_str());
    return kCamsynthFailed;
  }
  if (!line.quiet) std::fprintf(stderr, "\n");
  // The result goes to stdout, apart from the progress, and quiet does not suppress it.
  std::printf("camsynth: wrote %s (%dx%d, %lld frames)\n", line.settings.output.c_str(), line.settings.width(),
              line.settings.height, static_cast<long long>(line.settings.frameCount()));
  return kCamsynthDone;
}
