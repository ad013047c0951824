// The program links no codec library: a still's report starts none, and a movie's first picture comes
// from its box tree or, when only decoding can tell, from the decoder module found beside the program's
// folder. Without the module a still and such a movie are reported as before, and any other movie says
// why it could not be decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tests/support/camera_note.h"

namespace fs = std::filesystem;

namespace {

using probetest::runTagscope;

std::string needed(const std::string& program) {
  std::string out;
  if (FILE* pipe = ::popen(("readelf --dynamic '" + program + "' 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(DecoderModule, ProgramLinksNoCodecLibrary) {
  const std::string dynamic = needed(std::string(OMNIRA_BIN_DIR) + "/Tagscope");
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample"}) {
    EXPECT_EQ(dynamic.find(library), std::string::npos) << library;
  }
  EXPECT_NE(needed(std::string(OMNIRA_BIN_DIR) + "/../lib/omnira-tools/tagscope/first-picture.so").find("libavcodec"),
            std::string::npos);
}

// A copy of the movie whose sample table refers to its samples through a "urn " data reference: the
// decoder reads them from the file all the same, the box tree alone does not vouch for them, so the
// first picture must come from the module.
std::string withUrnReference(const testsupport::TempDir& dir, const std::string& movie) {
  testsupport::Bytes bytes = testsupport::readFile(movie);
  const std::string text(bytes.begin(), bytes.end());
  const size_t dref = text.find("dref");
  EXPECT_NE(dref, std::string::npos);
  EXPECT_EQ(text.substr(dref + 16, 4), "url ");
  std::memcpy(&bytes[dref + 16], "urn ", 4);
  return dir.write("urn.mp4", bytes).string();
}

TEST(DecoderModule, ProgramWithoutTheModule) {
  testsupport::TempDir dir;
  const std::string movie = probetest::buildMovie(dir, probetest::smallMovie(), "movie.mp4");
  const std::string urn = withUrnReference(dir, movie);
  const std::string still = dir.write("still.jpg", testsupport::cameraJpeg(testsupport::fullCameraNote())).string();
  fs::create_directories(dir.path() / "bin");
  const std::string alone = (dir.path() / "bin" / "Tagscope").string();
  fs::copy_file(std::string(OMNIRA_BIN_DIR) + "/Tagscope", alone);

  EXPECT_EQ(runTagscope({still}, {}, std::chrono::seconds(60), {}, alone).out, runTagscope({still}).out);

  // A movie the box tree describes needs no module: the report is the same without it.
  const auto withModule = runTagscope({movie});
  EXPECT_EQ(withModule.result().value("decodable", false), true) << withModule.out;
  const auto told = runTagscope({movie}, {}, std::chrono::seconds(60), {}, alone);
  EXPECT_EQ(told.status, 0) << told.out;
  EXPECT_EQ(told.out, withModule.out);

  // One only the decoder can tell: decodable with the module, and without it the program says why not.
  const auto decoded = runTagscope({urn});
  EXPECT_EQ(decoded.result().value("decodable", false), true) << decoded.out;
  const auto run = runTagscope({urn}, {}, std::chrono::seconds(60), {}, alone);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("The decoder module cannot be loaded - "), std::string::npos) << run.out;
  EXPECT_EQ(run.result().value("decodable", true), false) << run.out;
}

}  // namespace
