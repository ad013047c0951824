// The Panofuse program on real sources: the probe's lines and the automatic settings it prints, the
// HEVC refusal (exit status 6) and a file that is not a movie (exit status 1 with the usage).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace {

// Runs the built Panofuse program on small generated movies and checks its exit status and
// standard output. The fixture makes one H.264 movie, one HEVC movie and one text file in a
// temporary directory that all tests share. Each test passes an argument string to the fixture's
// runner, which goes through the shell and hands back this struct.
struct ProgramRun {
  int status = -1;
  std::string out;
};

class PanofuseOnSources : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    camsynth::MovieSettings movie;
    movie.height = 64;
    movie.seconds = 1.0;
    movie.threads = 1;
    movie.modelBox = "KESTO OMNIRA Ibis";
    movie.makerNote.model = "KESTO OMNIRA Ibis";
    movie.output = (dir_->path() / "ibis.mov").string();
    std::string error;
    ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
    // The settings are reused, so this movie differs from the first only in its codec and output
    // path.
    movie.codec = camsynth::VideoCodec::HEVC;
    movie.output = (dir_->path() / "hevc.mov").string();
    ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
    std::ofstream(dir_->path() / "notes.txt") << "not a movie\n";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static ProgramRun panofuse(const std::string& args) {
    const std::string out = (dir_->path() / "stdout.txt").string();
    // The cd lets the tests pass bare file names and expect the same bare names in the output. The
    // arguments are not quoted, so the shell splits them into words; standard error is dropped and
    // never reaches the checks.
    const std::string command = "cd '" + dir_->path().string() + "' && '" + OMNIRA_BIN_DIR + "/Panofuse' " + args +
                                " > '" + out + "' 2>/dev/null";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    // If system() fails or the shell is killed by a signal, the status is -1, which matches no
    // expected exit status.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ostringstream text;
    text << std::ifstream(out).rdbuf();
    run.out = text.str();
    return run;
  }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* PanofuseOnSources::dir_ = nullptr;

TEST_F(PanofuseOnSources, PrintsTheProbeAndTheAutomaticSettings) {
  const ProgramRun run = panofuse("ibis.mov ibis_out.mp4");
  // The text stops before the bitrate figure, whose value is not compared; the lines after it are
  // checked separately.
  const std::string head =
      "source movie model: KESTO OMNIRA Ibis (30001)\n"
      "source movie panoramaImageType: 2\n"
      "H.264 detected.\n"
      "key-frame interval: 30\n"
      "source video bitrate: ";
  EXPECT_NE(run.out.find(head), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("detect default bitrate: 128/30.00fps, videoQuality:0, hevc:0\n"
                         "output video bitrate: 16000000\n"
                         "Stabilizer mode: yaw:enabled,image:disabled,source:0,exif:4.\n"),
            std::string::npos)
      << run.out;
  // Until the stitching engine runs, the run ends here with its failure line.
  if (run.status != 0) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("process(ibis.mov, ibis_out.mp4) failed.\n"), std::string::npos) << run.out;
  }
}

TEST_F(PanofuseOnSources, HevcNeedsTheSwitch) {
  const ProgramRun run = panofuse("hevc.mov");
  EXPECT_EQ(run.status, 6);
  EXPECT_NE(run.out.find("H.265/HEVC detected(hvc1).\n"), std::string::npos);
  EXPECT_NE(run.out.find("usage: Panofuse.osx [options] [source.mov] [output.mp4]\n"), std::string::npos);
  // A failed conversion prints a "process(" line, so its absence shows the refusal came without
  // one.
  EXPECT_EQ(run.out.find("process("), std::string::npos);
}

TEST_F(PanofuseOnSources, TextFileIsAUsageError) {
  const ProgramRun run = panofuse("notes.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("source movie"), std::string::npos);
  EXPECT_EQ(run.out.find("process("), std::string::npos);
  // The usage text repeats the given name under its input entry.
  EXPECT_NE(run.out.find("    <source.mov>        : input file.\n        notes.txt\n"),
            std::string::npos);
}

}  // namespace
