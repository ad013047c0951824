// posix_spawn-based process runner for the Wine tests.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

// Starts a program with posix_spawnp, polls until it ends or its time runs out, and returns its
// exit code and output. Each output stream goes to a CaptureFile that the child holds as
// descriptor 1 or 2, and the parent reads it back after the wait. The child receives environ, so
// variables set in this process before the call reach it.
extern char** environ;

namespace AssocsetTest {

namespace {

class CaptureFile {
 public:
  CaptureFile() {
    char name[] = "/tmp/assocset-capture.XXXXXX";
    // mkstemp writes the chosen name into the array, so it cannot be a string literal. After the
    // unlink the file lives on until its last descriptor is closed.
    fd_ = ::mkstemp(name);
    if (fd_ >= 0) ::unlink(name);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::string contents() const {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    off_t at = 0;
    // The child's descriptors share this one's file offset. pread uses its own position, so it
    // starts at byte 0 and does not disturb processes that are still writing.
    while ((got = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }

 private:
  int fd_ = -1;
};

// Ties the cleanup of the spawn actions to scope, so each return path of runProcess frees them.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  ProcessResult result;
  CaptureFile out;
  CaptureFile err;
  if (out.fd() < 0 || err.fd() < 0) {
    result.failure = "cannot create capture files: " + std::string(std::strerror(errno));
    return result;
  }
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.fd(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.fd(), 2);

  std::vector<char*> args;
  // The pointers refer to argv's own strings, which outlive the spawn. argv must hold at least the
  // program's name.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    result.failure = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // With WNOHANG the result is 0 while the child runs; the loop then checks the deadline and
    // sleeps 5 ms.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.failure = "waitpid: " + std::string(std::strerror(errno));
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.failure = argv[0] + " did not finish in " + std::to_string(timeout.count()) + " s";
      result.out = out.contents();
      result.err = err.contents();
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.out = out.contents();
  result.err = err.contents();
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.failure = argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
  }
  return result;
}

}  // namespace AssocsetTest
