// The camsynth command line: turns arguments into a MovieSettings.
#pragma once

#include <string>
#include <vector>

#include "tools/camsynth/movie_settings.h"

namespace camsynth {

struct CommandLine {
  MovieSettings settings;
  bool help = false;
  bool version = false;
  bool quiet = false;
};

// False with a message in `error` for an unknown option, a missing or malformed value.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

// The --help text.
const char* usageText();

}  // namespace camsynth
