// What a person at a terminal sees: Panofuse run on a pseudo-terminal (standard output and error both
// on it, as in a shell) shows one progress line with the stage and the whole run's percentage, none of
// the viewer's "processing ..." lines or the developers' lines, and ends with a line naming what was
// written; Ctrl-C ends with one line saying what was not written, without the usage text and the OpenGL
// report. The same run with its output in a pipe still prints every text the viewer reads, and the
// capability report keeps its layout line for line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/temp_dir.h"

namespace {

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything written to the terminal
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs Panofuse in `dir` on a new pseudo-terminal. When `interruptAfter` is not empty, Ctrl-C is typed
// once that text has appeared on the terminal.
TerminalRun onTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const std::string& interruptAfter = "") {
  TerminalRun run;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<std::string> words{std::string(OMNIRA_BIN_DIR) + "/Panofuse"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  bool interrupted = interruptAfter.empty();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the child closed the terminal
      run.screen.append(buffer, static_cast<size_t>(n));
    }
    if (!interrupted && contains(run.screen, interruptAfter)) {
      const char ctrlC = 3;
      interrupted = ::write(master, &ctrlC, 1) == 1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  int raw = 0;
  ::waitpid(child, &raw, 0);
  ::close(master);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class PanofuseTerminal : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    stitchtest::build(stitchtest::smallMovie(dir_->path() / "source.mp4", "KESTO OMNIRA Kite", 128, 3.0));
  }
  static void TearDownTestSuite() { delete dir_; }
  static testsupport::TempDir* dir_;
};

testsupport::TempDir* PanofuseTerminal::dir_ = nullptr;

}  // namespace

TEST_F(PanofuseTerminal, ARunShowsOneProgressLineAndWhatWasWritten) {
  const TerminalRun run = onTerminal(dir_->path(), {"-static", "source.mp4", "seen.mp4"});
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(contains(run.screen, "stitch ")) << run.screen;
  EXPECT_TRUE(contains(run.screen, "%")) << run.screen;
  // Nothing else is written into the progress line: whatever follows it starts on a cleared line.
  for (size_t at = run.screen.find("%\033[K"); at != std::string::npos; at = run.screen.find("%\033[K", at + 1)) {
    const std::string next = run.screen.substr(at + 4, 1);
    EXPECT_EQ(next, "\r") << run.screen;
  }
  for (const char* hidden : {"processing frame", "processing meta", "processing audio", "rev-up/down",
                             "Container::appendFullRangeAndConstrainedSet1Flag", "openGL informations",
                             "usage:", "Starting Panofuse", "[sec]", "Total "}) {
    EXPECT_FALSE(contains(run.screen, hidden)) << hidden << "\n" << run.screen;
  }
  EXPECT_TRUE(contains(run.screen, "wrote seen.mp4: 0:03 of video, ")) << run.screen;
  EXPECT_TRUE(std::filesystem::exists(dir_->path() / "seen.mp4"));

  // -v brings the developers' lines back.
  const TerminalRun verbose = onTerminal(dir_->path(), {"-v", "-static", "source.mp4", "verbose.mp4"});
  ASSERT_EQ(verbose.status, 0) << verbose.screen;
  EXPECT_TRUE(contains(verbose.screen, "rev-up/down")) << verbose.screen;
}

TEST_F(PanofuseTerminal, CtrlCSaysWhatWasNotWrittenAndNothingElse) {
  const TerminalRun run = onTerminal(dir_->path(), {"-static", "source.mp4", "stopped.mp4"}, "stitch ");
  EXPECT_EQ(run.status, 1) << run.screen;
  EXPECT_TRUE(contains(run.screen, "interrupted: the run was stopped, stopped.mp4 was not written.")) << run.screen;
  EXPECT_FALSE(contains(run.screen, "usage:")) << run.screen;
  EXPECT_FALSE(contains(run.screen, "openGL informations")) << run.screen;
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "stopped.mp4"));
}

TEST_F(PanofuseTerminal, APipeGetsEveryTextTheViewerReads) {
  const auto run = stitchtest::panofuse(dir_->path(), "-static source.mp4 piped.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* text : {"Starting Panofuse.osx 2.8.2.2019.07.18\n", "processing frame    0 0.00/3.00\n",
                           "processing meta   10 100.00/100.00\n", "rev-up/down: [P]",
                           "Container::appendFullRangeAndConstrainedSet1Flag: ", " [sec]\n"}) {
    EXPECT_TRUE(contains(run.out, text)) << text << "\n" << run.out;
  }
  EXPECT_FALSE(contains(run.out, "wrote piped.mp4")) << run.out;

  // The report by position: the OpenGL lines right after their heading, the renderer after the summary.
  const auto report = stitchtest::panofuse(dir_->path(), "-showCapability");
  ASSERT_EQ(report.status, 0) << report.out;
  const size_t heading = report.out.find("openGL informations:\n");
  ASSERT_NE(heading, std::string::npos) << report.out;
  const std::string after = report.out.substr(heading);
  const size_t version = after.find("\n  Version: ");
  const size_t firstEntry = after.find("\n  glActiveTexture: ");
  const size_t summary = after.find("\n  Summary: ");
  const size_t renderer = after.find("\n  renderer: ");
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(firstEntry, std::string::npos) << after;
  // The line after "Version:" is the first entry point.
  EXPECT_EQ(after.find('\n', version + 1), firstEntry) << after;
  EXPECT_LT(summary, renderer) << after;
  // The report ends with its empty line as it always did; the renderer line follows it.
  EXPECT_EQ(after.find("\n\n", summary), after.find('\n', summary + 1)) << after;
  EXPECT_EQ(after.find("\n\n", summary) + 1, renderer) << after;
}

// The two refusals that used to print neither the banner nor the usage text print them like every
// other failure when the output is read by a program.
TEST_F(PanofuseTerminal, AnOverLongArgumentGetsTheUsageLikeEveryFailure) {
  const auto run = stitchtest::panofuse(dir_->path(), std::string(5000, 'a'));
  EXPECT_EQ(run.status, 1) << run.out.substr(0, 300);
  EXPECT_TRUE(contains(run.out, "Starting Panofuse.osx")) << run.out.substr(0, 300);
  EXPECT_TRUE(contains(run.out, "is longer than 2047 bytes: refused.")) << run.out.substr(0, 300);
  EXPECT_TRUE(contains(run.out, "usage: Panofuse.osx")) << run.out.substr(0, 300);
}

TEST_F(PanofuseTerminal, ABatchShowsOneLineAndItsSummaryAndStopsWholeOnCtrlC) {
  namespace fs = std::filesystem;
  const fs::path dir = dir_->path() / "batch";
  fs::create_directories(dir);
  for (const char* name : {"A.MOV", "B.MOV", "C.MOV"}) fs::copy_file(dir_->path() / "source.mp4", dir / name);

  const TerminalRun run = onTerminal(dir, {"-static", "-outdir:out", "A.MOV", "B.MOV"});
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(contains(run.screen, "batch 0/2  A.MOV ")) << run.screen;
  EXPECT_TRUE(contains(run.screen, "2 movies: 2 done, 0 skipped, 0 failed")) << run.screen;
  // The runs' own texts stay off the terminal: only the batch speaks there.
  for (const char* hidden : {"Starting Panofuse", "processing frame", "wrote out/", "openGL informations"}) {
    EXPECT_FALSE(contains(run.screen, hidden)) << hidden << "\n" << run.screen;
  }

  // Ctrl-C reaches the running movie too: it stops, leaves nothing behind, and the batch says so.
  const TerminalRun stopped = onTerminal(dir, {"-static", "-outdir:out2", "A.MOV", "B.MOV", "C.MOV"}, "batch 1/3");
  EXPECT_EQ(stopped.status, 1) << stopped.screen;
  EXPECT_TRUE(contains(stopped.screen, "interrupted")) << stopped.screen;
  EXPECT_TRUE(contains(stopped.screen, "run it again to do the rest")) << stopped.screen;
  EXPECT_TRUE(fs::exists(dir / "out2/A.MP4"));
  EXPECT_FALSE(fs::exists(dir / "out2/C.MP4"));
  for (const auto& entry : fs::directory_iterator(dir / "out2")) {
    EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << entry.path();
  }
}
