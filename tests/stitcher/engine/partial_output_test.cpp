// The hidden movie of a run: its name, its lock, and which left-over hidden files the next run of the
// same output removes (only its own naming, only when their process is gone and nobody holds them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stitcher/engine/partial_output.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended.
long endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<long>(child);
}

TEST(PartialOutput, IsHiddenBesideTheOutputAndRemovedUnlessNamed) {
  testsupport::TempDir dir;
  const std::string output = (dir.path() / "o.mp4").string();
  std::string hidden;
  {
    PartialOutput partial(output);
    ASSERT_TRUE(partial.isOpen());
    hidden = partial.path();
    EXPECT_EQ(hidden, (dir.path() / (".~" + std::to_string(::getpid()) + "~o.mp4")).string());
    EXPECT_TRUE(fs::exists(hidden));
    // Held locked while the run lives: the next run's check sees a live owner.
    const int fd = ::open(hidden.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_FALSE(fs::exists(output));
  {
    PartialOutput partial(output);
    std::ofstream(partial.path()) << "movie";
    ASSERT_TRUE(partial.commit());
  }
  EXPECT_FALSE(fs::exists(hidden));
  std::ifstream in(output);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "movie");
}

TEST(PartialOutput, RemovesOnlyItsOwnLeftOversOfEndedRuns) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  const std::string ended = std::to_string(endedProcess());
  const std::string live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".~" + ended + "~o.mp4", true},
      {".~.~" + ended + "~o.mp4." + ended + "-4711.part", true},  // the metadata edit's temporary file
      {".~" + live + "~o.mp4", false},                            // its process still runs
      {".~.~" + live + "~o.mp4." + live + "-1.part", false},
      {".~" + ended + "~other.mp4", false},  // another output's
      {".~" + ended + "~o.mp4.bak", false},
      {".~o.mp4", false},  // no process id: whose it is cannot be told
      {"o.mp4", false},
      {".~" + ended + "~o.mp4" + ".~x", false},
  };
  for (const Case& c : cases) std::ofstream(d / c.name) << "x";
  // Ended, but held locked by a process that uses the name (a run in another process namespace).
  const fs::path held = d / (".~" + std::to_string(endedProcess()) + "~o.mp4");
  std::ofstream(held) << "x";
  const int lock = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // A link of our naming is not followed, nor removed.
  const fs::path target = d / "target.mp4";
  std::ofstream(target) << "x";
  const fs::path link = d / (".~" + std::to_string(endedProcess()) + "~o.mp4");
  fs::create_symlink(target, link);

  testing::internal::CaptureStderr();
  EXPECT_EQ(PartialOutput::removeStale((d / "o.mp4").string()), 2);
  const std::string said = testing::internal::GetCapturedStderr();
  ::close(lock);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(d / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_NE(said.find("removed " + (d / cases[0].name).string() + ", left by an earlier run that was ended.\n"),
            std::string::npos)
      << said;
}

}  // namespace
