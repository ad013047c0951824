/*
 * Starts the program as a child process with its standard input and output on temporary files,
 * polls until it exits or the timeout passes, then reads the output back. The run's result lines
 * are picked out of that text afterwards and parsed as JSON on request. A second helper asks
 * exiftool for a tag, giving tests an independent value to compare with.
 */
#include "tests/probe/tagscope_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace probetest {
namespace {

// An unlinked temporary file for one stream of the child.
class TempStream {
public:
  TempStream() {
    char name[] = "/tmp/tagscope-run-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ >= 0) ::unlink(name);
  }
  ~TempStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;
  int fd() const { return fd_; }
  std::string contents() const {
    std::string text;
    char buffer[65536];
    ssize_t n;
    off_t at = 0;
    // pread keeps its own position: the child shares this descriptor's offset and leaves it after
    // its last write, where a plain read would find nothing.
    while ((n = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

private:
  int fd_ = -1;
};

}  // namespace

std::vector<std::string> TagscopeRun::resultLines() const {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("result: ", 0) == 0) lines.push_back(line);
    // Steps over the line feed. For a last line without one, end is out.size(), so at passes the
    // size and the loop stops: "a\nresult: {}" gives at = 2, then 13 against a size of 12.
    at = end + 1;
  }
  return lines;
}

nlohmann::ordered_json TagscopeRun::result() const {
  const std::vector<std::string> lines = resultLines();
  EXPECT_EQ(lines.size(), 1u) << out;
  if (lines.size() != 1) return {};
  // 8 is the length of "result: ". The final false makes a parse error yield a discarded value
  // instead of an exception, so the check below can print the line.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(lines[0].substr(8), nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << lines[0];
  return json;
}

TagscopeRun runTagscope(const std::vector<std::string>& arguments, const std::string& input,
                        std::chrono::seconds timeout, const std::string& directory) {
  TagscopeRun run;
  // With files instead of pipes the child cannot block on a full buffer while the parent only
  // polls.
  TempStream in, out;
  if (in.fd() < 0 || out.fd() < 0) return run;
  if (!input.empty() && ::pwrite(in.fd(), input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) return run;
  ::lseek(in.fd(), 0, SEEK_SET);

  const std::string program = std::string(OMNIRA_BIN_DIR) + "/Tagscope";
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // These pointers refer into argv's strings, so argv must be complete here and stay unchanged
  // until the spawn.
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in.fd(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.fd(), 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  int status = 0;
  for (;;) {
    struct rusage usage {};
    // WNOHANG returns at once while the child runs, which lets the loop check the timeout; usage
    // covers this child alone.
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    if (done == pid) break;
    // On timeout the child is killed and then reaped so that no zombie remains; the output so far
    // is kept and status stays -1.
    if (std::chrono::steady_clock::now() - start > timeout) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.out = out.contents();
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.elapsed = std::chrono::steady_clock::now() - start;
  run.out = out.contents();
  // A child ended by a signal has no exit code, so status keeps its -1.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string exiftool(const std::string& tag, const std::string& path) {
  std::string command = "exiftool -s -s -s -n -" + tag + " '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string usageText() {
  return "\nTagscope 2.8.1.2019.05.28\nusage: Tagscope.osx [options] <source.mp4>\n  source.mp4      : input file.\n"
         "  -rdtd:rdtd.json : dump RDTD data\n"
         "  -set1           : overwrite constrained_set1_flag to 1, if H.264 and profile_idc is 66.\n\n";
}

}  // namespace probetest
