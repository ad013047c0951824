// The program links no codec library: a still's report starts none, and a movie's first picture comes
// from the decoder module found beside the program's folder. Without the module a still is reported as
// before and a movie says why it could not be decoded.
#include <gtest/gtest.h>

#include <cstdio>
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

TEST(DecoderModule, ProgramWithoutTheModule) {
  testsupport::TempDir dir;
  const std::string movie = probetest::buildMovie(dir, probetest::smallMovie(), "movie.mp4");
  const std::string still = dir.write("still.jpg", testsupport::cameraJpeg(testsupport::fullCameraNote())).string();
  fs::create_directories(dir.path() / "bin");
  const std::string alone = (dir.path() / "bin" / "Tagscope").string();
  fs::copy_file(std::string(OMNIRA_BIN_DIR) + "/Tagscope", alone);

  EXPECT_EQ(runTagscope({still}, {}, std::chrono::seconds(60), {}, alone).out, runTagscope({still}).out);

  const auto withModule = runTagscope({movie});
  EXPECT_EQ(withModule.result().value("decodable", false), true) << withModule.out;
  const auto run = runTagscope({movie}, {}, std::chrono::seconds(60), {}, alone);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("The decoder module cannot be loaded - "), std::string::npos) << run.out;
  EXPECT_EQ(run.result().value("decodable", true), false) << run.out;
}

}  // namespace
