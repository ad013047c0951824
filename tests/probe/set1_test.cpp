// "-set1" where nothing may be written: a movie that already claims Constrained Baseline, a Main
// profile movie, an HEVC movie. The messages tell why, and the file stays as it was, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"

namespace {

using probetest::runTagscope;

// Rewrites the profile and the constraint flags in the avcC record and in its first sequence parameter
// set (same length, so nothing else moves).
void setProfile(testsupport::Bytes& movie, uint8_t profile, uint8_t constraints) {
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t at = text.find("avcC");
  ASSERT_NE(at, std::string_view::npos);
  const size_t record = at + 4;
  movie[record + 1] = profile;
  movie[record + 2] = constraints;
  ASSERT_EQ(movie[record + 8] & 0x1F, 7);  // the NAL header of the SPS
  movie[record + 9] = profile;
  movie[record + 10] = constraints;
}

TEST(Set1, NothingToWrite) {
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  testsupport::Bytes main = testsupport::readFile(baseline);
  setProfile(main, 77, 0x40);  // Main, with the set1 flag: both lines
  const std::string mainSet = dir.write("main-set.mp4", main).string();
  setProfile(main, 77, 0x00);
  const std::string mainClear = dir.write("main-clear.mp4", main).string();
  camsynth::MovieSettings hevcMovie = probetest::smallMovie();
  hevcMovie.codec = camsynth::VideoCodec::HEVC;
  const std::string hevc = probetest::buildMovie(dir, hevcMovie, "hevc.mp4");

  const struct {
    std::string path;
    std::string messages;  // the -set1 lines, in order
    bool dxva;
  } cases[] = {
      {baseline, "constrained_set1_flag = 1, not 0.\n", true},  // camsynth writes Constrained Baseline
      {mainSet, "constrained_set1_flag = 1, not 0.\nprofile_idc = 77, not 66.\n", false},
      {mainClear, "profile_idc = 77, not 66.\n", false},
      {hevc, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto before = testsupport::readFile(c.path);
    const auto plain = runTagscope({c.path});
    const auto run = runTagscope({"-set1", c.path});
    ASSERT_EQ(run.status, 0) << run.out;
    // The run with -set1 prints exactly the plain run's text plus its lines, just before the result.
    const size_t result = plain.out.find("result: ");
    ASSERT_NE(result, std::string::npos);
    EXPECT_EQ(run.out, plain.out.substr(0, result) + c.messages + plain.out.substr(result));
    EXPECT_EQ(run.result().value("dxvaDecodable", false), c.dxva);
    EXPECT_EQ(testsupport::readFile(c.path), before);
  }
}

}  // namespace
