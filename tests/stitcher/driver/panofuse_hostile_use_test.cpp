// The program as a new user, and hostile files, meet it: arguments it must refuse before any work,
// the files it must never write over, the configuration it must not pick up from the current folder,
// runs ended by a signal, a preview endpoint that does not answer, and the progress line a terminal
// gets (and nothing else does).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gltk/tcp_socket.h"
#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using stitchtest::build;
using stitchtest::smallMovie;

extern char** environ;

namespace {

const std::string kProgram = std::string(OMNIRA_BIN_DIR) + "/Panofuse";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

// Runs a shell command; its exit status (-1 when it did not exit).
int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PanofuseHostileUse : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    build(smallMovie(path("clip.mov"), "KESTO OMNIRA Kite", 160, 0.3));
    camsynth::MovieSettings hevc = smallMovie(path("hevc.mov"), "KESTO OMNIRA Kite", 160, 0.3);
    hevc.codec = camsynth::VideoCodec::HEVC;
    build(hevc);
    // Long enough that a run is still going when it is interrupted.
    build(smallMovie(path("long.mov"), "KESTO OMNIRA Kite", 160, 15.0));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path path(const std::string& name) { return dir_->path() / name; }
  static testsupport::TempDir* dir_;
};

testsupport::TempDir* PanofuseHostileUse::dir_ = nullptr;

TEST_F(PanofuseHostileUse, VersionHelpAndUsage) {
  auto run = stitchtest::panofuse(dir_->path(), "--version", 30);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Panofuse 2.8.2\n");  // no banner: a script reads the one line

  run = stitchtest::panofuse(dir_->path(), "--help", 30);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: Panofuse ", 0), 0u) << run.out;
  EXPECT_TRUE(contains(run.out, "--version"));

  run = stitchtest::panofuse(dir_->path(), "-h", 30);  // the viewer relies on this one: usage, status 1
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "usage: Panofuse.osx [options] [source.mov] [output.mp4]\n")) << run.out;
}

// Each is refused before any work, with a line that says why, and writes nothing: no output, no
// hidden partial movie, and the camera original unchanged.
TEST_F(PanofuseHostileUse, RunsThatAreRefusedBeforeAnyWork) {
  fs::create_directories(path("folder.mov"));
  std::ofstream(path("text.mov")) << "not a movie\n";
  fs::copy_file(path("clip.mov"), path("copy.mov"), fs::copy_options::overwrite_existing);
  const std::string original = readAll(path("clip.mov"));
  const std::vector<std::string> before = namesIn(dir_->path());
  const std::string longName(2100, 'x');
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"clip.mov -stabilise:off", 1, "unknown option -stabilise:off.\n"},
      {"--frobnicate clip.mov out.mp4", 1, "unknown option --frobnicate.\n"},
      {"-image_gain:nan clip.mov out.mp4", 1, "option -image_gain: needs a number, not \"nan\".\n"},
      {"-image_gain:inf clip.mov out.mp4", 1, "option -image_gain: needs a number, not \"inf\".\n"},
      {"-vw:2 clip.mov out.mp4", 1, "option -vw: needs a width from 64 to 16384"},
      {"clip.mov clip.mov", 1, "the output clip.mov is the source movie itself; name another output.\n"},
      {"clip.mov ./clip.mov", 1, "the output ./clip.mov is the source movie itself"},
      {"-meta:clip.mov copy.mov clip.mov", 1, "the output clip.mov is the -meta: file itself"},
      {"clip.mov no/such/out.mp4", 1, "the output folder no/such does not exist.\n"},
      {"folder.mov out.mp4", 1, "the source folder.mov is a folder, not a movie.\n"},
      {"text.mov out.mp4", 1, "the source text.mov could not be read as a camera movie.\n"},
      {"missing.mov out.mp4", 1, "cannot open the source missing.mov (No such file or directory).\n"},
      {"clip.mov " + longName + ".mp4", 1, "argument 3 is longer than 2047 bytes: refused.\n"},
      {"hevc.mov out.mp4", 6, "H.265/HEVC source needs -enableH265.\n"},
      {"-h265 clip.mov out.mp4", 6, "H.265/HEVC output needs -enableH265.\n"},
  };
  for (const Case& c : cases) {
    const auto run = stitchtest::panofuse(dir_->path(), "-static " + c.args, 60);
    SCOPED_TRACE(c.args.substr(0, 80));
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(contains(run.out, c.message)) << run.out;
    std::vector<std::string> after = namesIn(dir_->path());
    std::erase(after, "panofuse.log");
    std::vector<std::string> expected = before;
    std::erase(expected, "panofuse.log");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(readAll(path("clip.mov")), original);
  }
}

// Started through PATH, argv[0] is a bare name: the file beside it would be the current folder's,
// and could name the output. The user's own file is read.
TEST_F(PanofuseHostileUse, ConfigurationComesFromTheProgramsFolderAndTheUsersNotTheCurrentOne) {
  const fs::path here = path("elsewhere");
  fs::create_directories(here / "xdg" / "omnira");
  std::ofstream(here / "Panofuse.conf") << R"({"options": ["-static", "injected.mp4"]})";
  std::ofstream(here / "xdg" / "omnira" / "Panofuse.conf") << R"({"options": ["-static"]})";
  const fs::path log = here / "log.txt";
  const int status = shell("cd " + quoted(here.string()) + " && PATH=" + quoted(std::string(OMNIRA_BIN_DIR)) +
                           ":\"$PATH\" XDG_CONFIG_HOME=" + quoted((here / "xdg").string()) + " Panofuse -h > " +
                           quoted(log.string()) + " 2>&1");
  const std::string out = readAll(log);
  EXPECT_EQ(status, 1) << out;
  EXPECT_FALSE(contains(out, "reading ./Panofuse.conf")) << out;
  EXPECT_FALSE(contains(out, "reading Panofuse.conf")) << out;
  EXPECT_TRUE(contains(out, "reading " + (here / "xdg" / "omnira" / "Panofuse.conf").string() + " ...\n")) << out;
}

// Waits for the child to end (up to `seconds`); its exit status, or -1.
int waitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

pid_t spawnPanofuse(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> storage = {kProgram};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ctrl-C, SIGTERM and "-kill:" end a run between frames: workers stopped, the hidden partial movie
// removed, status 1 and a line that says so. The seam pre-pass and its workers are stopped as well.
TEST_F(PanofuseHostileUse, AnInterruptedRunLeavesNothingBehind) {
  enum class How { Interrupt, Terminate, KillRequest };
  struct Case {
    How how;
    const char* mode;
  };
  for (const Case& c : {Case{How::Interrupt, "-static"}, Case{How::Terminate, "-dynamic"},
                        Case{How::KillRequest, "-static"}}) {
    const fs::path out = path("interrupted");
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path log = path("interrupted.log");
    const pid_t pid = spawnPanofuse({c.mode, "-threads:2", path("long.mov").string(), (out / "o.mp4").string()}, log);
    ASSERT_GT(pid, 0);
    // Interrupted once the partial movie is being written.
    bool writing = false;
    for (int i = 0; i < 600 && !writing; ++i) {
      writing = fs::exists(out / (".~" + std::to_string(pid) + "~o.mp4")) && contains(readAll(log), "processing frame");
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(writing) << readAll(log);
    if (c.how == How::Interrupt) ::kill(pid, SIGINT);
    if (c.how == How::Terminate) ::kill(pid, SIGTERM);
    if (c.how == How::KillRequest) {
      EXPECT_EQ(shell(quoted(kProgram) + " -kill:" + std::to_string(pid)), 0);
    }
    const int status = waitFor(pid, 60);
    const std::string text = readAll(log);
    SCOPED_TRACE(static_cast<int>(c.how));
    EXPECT_EQ(status, 1) << text;
    EXPECT_TRUE(contains(text, "interrupted: the run was stopped, " + (out / "o.mp4").string() + " was not written.\n"))
        << text;
    EXPECT_TRUE(namesIn(out).empty()) << namesIn(out).front();
  }
}

// The seam workers are the run's own threads; when the system will not start them the run fails with
// a message (and removes its partial movie) instead of ending the process.
TEST_F(PanofuseHostileUse, SeamWorkersThatCannotStartFailTheRun) {
  const fs::path out = path("threads");
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path log = out / "log.txt";
  // glibc sizes a thread's stack by the stack limit: one no machine can map refuses every new thread
  // (Mesa's own render threads are turned off; the main thread's stack only grows as used).
  const int status = shell("cd " + quoted(dir_->path().string()) +
                           " && { ulimit -s 1000000000 2>/dev/null || exit 99; } && LP_NUM_THREADS=0 " +
                           quoted(kProgram) + " -dynamic clip.mov " +
                           quoted((out / "o.mp4").string()) + " > " + quoted(log.string()) + " 2>&1");
  if (status == 99) GTEST_SKIP() << "the stack limit cannot be raised here";
  const std::string text = readAll(log);
  EXPECT_EQ(status, 1) << text;
  EXPECT_TRUE(contains(text, "the seam workers could not be started (")) << text;
  EXPECT_EQ(namesIn(out), std::vector<std::string>{"log.txt"});
}

// A listener whose queue of finished handshakes is full: the system drops further connection requests,
// as an address that does not answer does.
class UnansweringListener {
public:
  UnansweringListener() {
    server_.bind(kLoopback, 0);
    ::listen(server_.descriptor(), 0);
    for (auto& filler : fillers_) filler.connect(kLoopback, server_.port(), 1000);
  }
  uint16_t port() const { return server_.port(); }
  static constexpr uint32_t kLoopback = 0x7F000001;

private:
  GLTK::TCPServerSocket server_;
  GLTK::TCPSocket fillers_[2];
};

TEST_F(PanofuseHostileUse, APreviewEndpointThatDoesNotAnswerDelaysTheRunBySecondsNotMinutes) {
  UnansweringListener silent;
  const auto start = std::chrono::steady_clock::now();
  const auto run = stitchtest::panofuse(
      dir_->path(), "-static -thumb:64x32,127.0.0.1:" + std::to_string(silent.port()) + " clip.mov preview.mp4", 60);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "connect failed - 110.\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "no preview: the endpoint did not accept the connection")) << run.out;
  EXPECT_TRUE(fs::exists(path("preview.mp4")));
  EXPECT_LT(took, std::chrono::seconds(40));
}

// The progress line goes to a terminal on standard error only; standard output is the same bytes
// either way (but for the elapsed time), and the two stages of the dynamic mode never make the line
// go back.
TEST_F(PanofuseHostileUse, ProgressLineOnlyOnATerminal) {
  const fs::path quiet = path("quiet.out"), quietErr = path("quiet.err"), ttyOut = path("tty.out");
  const fs::path screen = path("screen.txt"), dynamicScreen = path("dynamic-screen.txt");
  const std::string cd = "cd " + quoted(dir_->path().string()) + " && ";
  const auto onTerminal = [&](const std::string& command, const fs::path& drawn) {
    return shell(cd + "script -q -e -c " + quoted(command) + " /dev/null < /dev/null > " + quoted(drawn.string()));
  };
  const std::string staticRun = quoted(kProgram) + " -static clip.mov progress.mp4";
  ASSERT_EQ(shell(cd + staticRun + " > " + quoted(quiet.string()) + " 2> " + quoted(quietErr.string())), 0);
  ASSERT_EQ(onTerminal(staticRun + " > " + quoted(ttyOut.string()), screen), 0);
  ASSERT_EQ(onTerminal(quoted(kProgram) + " -dynamic -threads:2 clip.mov progress.mp4 > /dev/null", dynamicScreen), 0);

  EXPECT_EQ(readAll(quietErr), "");
  const auto withoutTiming = [](const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{4} \\[sec\\]\n$"), "");
  };
  EXPECT_EQ(withoutTiming(readAll(ttyOut)), withoutTiming(readAll(quiet)));
  EXPECT_TRUE(contains(readAll(quiet), "processing frame"));

  const std::regex line("(seam pre-pass|stitch) +([0-9]+)%");
  for (const fs::path& drawnFile : {screen, dynamicScreen}) {
    const std::string drawn = readAll(drawnFile);
    EXPECT_FALSE(contains(drawn, "processing frame")) << drawn;
    int lastStage = -1, lastPercent = -1, lines = 0;
    bool sawStitch = false;
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), line); it != std::sregex_iterator(); ++it) {
      const int stage = (*it)[1] == "stitch" ? 1 : 0;
      const int percent = std::stoi((*it)[2]);
      ++lines;
      sawStitch = sawStitch || stage == 1;
      ASSERT_GE(stage, lastStage) << drawn;
      if (stage == lastStage) {
        EXPECT_GE(percent, lastPercent) << drawn;
      }
      lastStage = stage;
      lastPercent = percent;
    }
    EXPECT_GT(lines, 0) << drawn;
    EXPECT_TRUE(sawStitch) << drawn;
  }
}

}  // namespace
