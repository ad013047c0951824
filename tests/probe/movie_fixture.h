// camsynth movies for the probe program's tests, written into a private directory.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace probetest {

// A small, short movie: 128 × 64, one second, one rendering thread.
inline camsynth::MovieSettings smallMovie() {
  camsynth::MovieSettings movie;
  movie.height = 64;
  movie.seconds = 1.0;
  movie.threads = 1;
  return movie;
}

// Builds the movie as `name` in `dir` and returns its path.
std::string buildMovie(const testsupport::TempDir& dir, camsynth::MovieSettings movie, const std::string& name);

}  // namespace probetest
