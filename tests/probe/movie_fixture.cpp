/*
 * Has camsynth write a movie into a test's directory; a failed build fails the test, yet the path
 * is returned.
 */
#include "tests/probe/movie_fixture.h"

#include <gtest/gtest.h>

namespace probetest {

std::string buildMovie(const testsupport::TempDir& dir, camsynth::MovieSettings movie, const std::string& name) {
  movie.output = (dir.path() / name).string();
  std::string error;
  EXPECT_TRUE(camsynth::buildMovie(movie, error)) << error;
  return movie.output;
}

}  // namespace probetest
