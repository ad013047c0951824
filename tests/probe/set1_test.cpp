// "-set1": a Baseline movie whose flag is clear is patched (and still decodes to the same frames); where
// nothing may be written (a movie that already claims Constrained Baseline, a Main profile movie, an HEVC
// movie) the messages tell why and the file stays as it was, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tests/support/command.h"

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

// The constraint flags byte of the avcC's first sequence parameter set.
uint8_t spsConstraints(const testsupport::Bytes& movie) {
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t at = text.find("avcC");
  return at == std::string_view::npos ? 0 : movie[at + 4 + 10];
}

// FFmpeg's checksum of every decoded frame (video and audio), without the header that names the file.
using testsupport::framemd5;

// A plain Baseline movie (camsynth writes Constrained Baseline, so the flag is cleared in a copy).
std::string clearedBaseline(const testsupport::TempDir& dir, const std::string& baseline, const std::string& name) {
  testsupport::Bytes movie = testsupport::readFile(baseline);
  const uint8_t constraints = spsConstraints(movie);
  EXPECT_NE(constraints & 0x40, 0);
  setProfile(movie, 66, static_cast<uint8_t>(constraints & ~0x40));
  return dir.write(name, movie).string();
}

TEST(Set1, PatchesPlainBaseline) {
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  const std::string movie = clearedBaseline(dir, baseline, "plain.mp4");
  const std::string frames = framemd5(movie);
  ASSERT_EQ(runTagscope({movie}).result().value("dxvaDecodable", true), false);
  const auto plain = runTagscope({movie}).result();

  const auto run = runTagscope({"-set1", movie});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("set constrained_set1_flag to 1.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not 0."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  // The report describes the patched file: only dxvaDecodable changed.
  auto patched = run.result();
  EXPECT_EQ(patched.value("dxvaDecodable", false), true);
  patched["dxvaDecodable"] = false;
  EXPECT_EQ(patched, plain);

  EXPECT_NE(spsConstraints(testsupport::readFile(movie)) & 0x40, 0);
  EXPECT_EQ(framemd5(movie), frames);
  // The next run finds nothing to do.
  const auto again = runTagscope({"-set1", movie});
  EXPECT_NE(again.out.find("constrained_set1_flag = 1, not 0.\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.result().value("dxvaDecodable", false), true);
}

// A movie that cannot be written is reported as it is; it is neither cut nor changed.
TEST(Set1, UnwritableMovieStaysWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  const std::string movie = clearedBaseline(dir, baseline, "plain.mp4");
  const auto before = testsupport::readFile(movie);
  ASSERT_EQ(::chmod(movie.c_str(), 0444), 0);
  const auto run = runTagscope({"-set1", movie});
  ::chmod(movie.c_str(), 0644);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("set constrained_set1_flag to 1."), std::string::npos) << run.out;
  EXPECT_EQ(run.result().value("dxvaDecodable", true), false);
  EXPECT_EQ(testsupport::readFile(movie), before);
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
