// The decision every program makes before writing an output: what it may replace, what it writes
// through, and what it never touches (special files are only looked at: a FIFO opened here would
// block the test).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gltk/output_target.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets up one file of each kind in a temporary folder, asks decideOutput about it, and compares
// the refusal text or the path it would write to. The decision depends on the rules passed in: who
// wrote the file, whether any file may be replaced, which files are inputs, and whether the output
// may stream into a character device. The tests only ask and never write an output. A last test
// checks separately how live and ended processes are told apart.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A bound Unix socket at `path`, closed with the object (the name stays).
class UnixSocket {
public:
  // Binding is what creates the socket file in the folder. The address starts zeroed and at most
  // its size less one is copied, so the path stays terminated; a longer path would be cut. A
  // failure shows only in bound(), which the test must check.
  explicit UnixSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~UnixSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

private:
  int fd_;
  bool bound_ = false;
};

class OutputTarget : public testing::Test {
protected:
  void SetUp() override {
    // The unnamed stream is closed at the end of its statement, so the text is on disk before
    // anything looks at the file.
    std::ofstream(path("camera.MOV")) << "camera original";
    std::ofstream(path("ours.mp4")) << "written by us";
    std::ofstream(path("source.mov")) << "the source";
    fs::create_directory(path("folder"));
    ASSERT_EQ(::mkfifo(path("fifo.mp4").c_str(), 0644), 0);
    // Relative link targets resolve from the link's own folder. "fresh.mp4" is never created,
    // which keeps dangling.mp4 a link to nothing.
    fs::create_symlink("ours.mp4", path("link-to-ours.mp4"));
    fs::create_symlink("/dev/null", path("link-to-null.mp4"));
    fs::create_symlink("fresh.mp4", path("dangling.mp4"));
    fs::create_symlink("source.mov", path("link-to-source.mp4"));
    // A second name for the same file, with no link to follow: only comparing the files
    // themselves, not their paths, can show that it is the source.
    fs::create_hard_link(path("source.mov"), path("hard-source.mp4"));
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  GLTK::OutputRules rules() const {
    GLTK::OutputRules r;
    // Only the exact path of ours.mp4 counts as written here, so link-to-ours.mp4 can be allowed
    // only if the question is asked about the link's target. The lambda holds `this`: the rules
    // must not outlive the fixture.
    r.writtenByThisProgram = [this](const std::string& p) { return p == path("ours.mp4"); };
    r.replaceHint = "give -y to replace it";
    r.inputs.push_back({path("source.mov"), "the source movie"});
    return r;
  }

  testsupport::TempDir dir_;
};

TEST_F(OutputTarget, WhatMayBeWrittenAndWhere) {
  // One row per kind of name. The rows with replaceAny true that are still refused matter most: -y
  // lifts only the protection of ordinary files, not that of folders, special files or the source.
  struct Case {
    std::string name;
    bool replaceAny;
    std::string refusal;  // part of the refusal; empty: allowed
    std::string writes;   // the file written (name in the folder); empty: the name itself
  };
  const Case cases[] = {
      {"fresh.mp4", false, "", ""},
      {"ours.mp4", false, "", ""},
      {"camera.MOV", false, "already exists and was not written by this program; it is not replaced (give -y", ""},
      {"camera.MOV", true, "", ""},
      {"folder", true, "is a folder.", ""},
      {"fifo.mp4", true, "is a FIFO (named pipe), not a file: it is never replaced or written to.", ""},
      {"link-to-ours.mp4", false, "", "ours.mp4"},
      {"link-to-null.mp4", true, "is a character device, not a file", ""},
      {"dangling.mp4", false, "", "fresh.mp4"},
      {"source.mov", true, " is the source movie itself; name another output.", ""},
      {"link-to-source.mp4", true, " is the source movie itself", ""},
      {"hard-source.mp4", true, " is the source movie itself", ""},
      {"missing/o.mp4", true, "the output folder " + path("missing") + " does not exist.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.replaceAny ? " -y" : ""));
    GLTK::OutputRules r = rules();
    r.replaceAnyFile = c.replaceAny;
    const GLTK::OutputDecision d = GLTK::decideOutput(path(c.name), r);
    if (c.refusal.empty()) {
      EXPECT_TRUE(d.allowed()) << d.refusal;
      // For a link the decision names its target, so the output is written through and the link
      // itself stays. That holds for the dangling one too, where the target is yet to be created.
      EXPECT_EQ(d.path, path(c.writes.empty() ? c.name : c.writes));
      EXPECT_FALSE(d.stream);
    } else {
      EXPECT_TRUE(contains(d.refusal, c.refusal)) << d.refusal;
      // A refusal has to fit on one line, whatever its cause.
      EXPECT_EQ(d.refusal.find('\n'), std::string::npos);
    }
  }
}

// Devices outside the folder, and a socket: never replaced; a character device is written into only
// by an output that is a text stream.
TEST_F(OutputTarget, SpecialFilesAreNeverReplaced) {
  const fs::path socketPath = dir_.path() / "s.sock";
  UnixSocket socket(socketPath);
  ASSERT_TRUE(socket.bound());
  // The widest permission, with no inputs and no test of who wrote the file, so each refusal below
  // comes from the kind of file alone.
  GLTK::OutputRules any;
  any.replaceAnyFile = true;
  EXPECT_TRUE(contains(GLTK::decideOutput(socketPath.string(), any).refusal, "is a socket, not a file"));
  EXPECT_TRUE(contains(GLTK::decideOutput("/dev/null", any).refusal, "the output /dev/null is a character device"));
  EXPECT_TRUE(contains(GLTK::decideOutput("/dev/zero", any).refusal, "is a character device"));

  // The link to /dev/null that the table above sees refused is now allowed: the stream flag is set
  // and the path is the device itself.
  any.streamIntoCharacterDevice = true;
  any.what = "result file";
  const GLTK::OutputDecision null = GLTK::decideOutput(path("link-to-null.mp4"), any);
  EXPECT_TRUE(null.allowed()) << null.refusal;
  EXPECT_TRUE(null.stream);
  EXPECT_EQ(null.path, "/dev/null");
  // Streaming opens the way to character devices only; a FIFO is still refused. The text also
  // shows `what` in place of the default word "output".
  EXPECT_EQ(GLTK::decideOutput(path("fifo.mp4"), any).refusal,
            "the result file " + path("fifo.mp4") + " is a FIFO (named pipe), not a file: it is never replaced or written to.");
}

TEST(ProcessIsGone, TellsALiveProcessFromAnEndedOne) {
  EXPECT_FALSE(GLTK::processIsGone(static_cast<long>(::getpid())));
  // Process 1 is there for as long as the system runs, and it must count as alive even for a user
  // who may not signal it.
  EXPECT_FALSE(GLTK::processIsGone(1));
  const pid_t child = ::fork();
  // _exit leaves without running exit handlers or flushing the buffers copied from the test
  // program, which would otherwise print twice.
  if (child == 0) ::_exit(0);
  // Stops here when fork failed: waiting for process -1 would mean waiting for any child.
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // An ended child keeps its process id until its parent has waited for it, so the check only
  // holds after waitpid.
  EXPECT_TRUE(GLTK::processIsGone(child));
  // Zero and negative numbers name no single process, so they are not reported as gone.
  EXPECT_FALSE(GLTK::processIsGone(0));
  EXPECT_FALSE(GLTK::processIsGone(-5));
}

}  // namespace
