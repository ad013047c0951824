// Daemons in their own process groups, loopback ports, camsynth movies and the inotify watch.
#include "tests/cluster/cluster_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/command.h"

namespace clustertest {

namespace fs = std::filesystem;
using testsupport::commandText;
using testsupport::shellQuoted;

// Opens the log, forks and runs argv[0], looked up on PATH. The vectors are taken by value, so the
// strings behind the raw pointers stay alive until the exec. A program that cannot be started is
// not reported here: the child exits with 127 and running() turns false.
Daemon::Daemon(std::vector<std::string> argv, const fs::path& log, std::vector<std::string> environment) {
  // Close-on-exec applies to this descriptor only; the copies dup2 makes as 1 and 2 stay open in
  // the daemon.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot write " + log.string());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test ended where no destructor runs (a time limit's SIGKILL) still takes its daemons along.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is not sent for a parent that died before prctl was called; a changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // putenv keeps the pointer instead of copying the text, which is fine here because
    // `environment` outlives the exec. Inherited variables of the same name are replaced.
    for (const std::string& assignment : environment) ::putenv(const_cast<char*>(assignment.c_str()));
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, so that the group exists before any signal is sent to it
  ::close(out);
}

Daemon::~Daemon() { stop(); }

// waitpid answers 0 while the program runs and its pid once it has ended. That answer comes only
// once, so reaped_ remembers it and later calls do not wait again.
bool Daemon::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// Harmless to call twice: the first call sets pid_ to -1, and the destructor's call then returns
// at once.
void Daemon::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // Polling through running() also reaps the leader as soon as it ends.
  const bool ended = waitUntil([this] { return !running(); }, std::chrono::seconds(5));
  // Whatever is left of the group (the leader gone or not) goes now.
  ::kill(-pid_, SIGKILL);
  // A leader that outlasted the five seconds has just been killed and still has to be collected,
  // or it would remain as a zombie.
  if (!ended && !reaped_) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. Nothing reserves the port
// after the return, so the caller should bind it soon.
uint16_t freePort(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = 0;
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind to " + address);
  }
  socklen_t length = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  ::close(fd);
  return ntohs(at.sin_port);
}

// The condition is asked before the clock, so even a limit of zero tests it once, and it gets a
// last try after the final sleep. The steady clock keeps changes of the system time out of the
// limit.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The names go into the shell command unquoted, so they must be plain program names.
std::string missingPrograms(const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& program : programs) {
    if (testsupport::runCommand("command -v " + program + " >/dev/null 2>&1").status != 0)
      missing += (missing.empty() ? "" : ", ") + program;
  }
  return missing;
}

void writeText(const fs::path& path, const std::string& text, fs::perms mode) {
  {
    // The inner block closes the stream before the mode is set, so a script written here is no
    // longer open for writing when somebody runs it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, mode);
}

// A file that cannot be opened reads as "", which lets tests read a log that no command has been
// written to yet.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One second at 15 frames per second gives the 15 frames of kMovieFrames; change them together.
std::string makeMovie(const fs::path& path) {
  const testsupport::CommandResult run = testsupport::runCommand(
      shellQuoted(OMNIRA_BIN_DIR "/camsynth") + " --quiet --size 640x320 --duration 1 --fps 15 --audio mono " +
      shellQuoted(path.string()) + " 2>&1");
  return run.status == 0 && fs::is_regular_file(path) ? "" : "camsynth failed: " + run.output;
}

int decodedFrames(const fs::path& movie) {
  const std::string text = commandText(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of default=nw=1:nk=1 " + shellQuoted(movie.string()) + " 2>/dev/null");
  // Only digits pass, so an answer such as "N/A" gives -1 instead of an exception from stoi.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

bool sphericallyMarked(const fs::path& movie) {
  return commandText("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=projection "
                     "-of default=nw=1:nk=1 " + shellQuoted(movie.string()) + " 2>/dev/null") ==
         "equirectangular";
}

FinalNameWatch::FinalNameWatch(const fs::path& folder, std::string suffix) : suffix_(std::move(suffix)) {
  // Non-blocking, because run() reads until the queue is empty and must then get back to poll.
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("no inotify");
  if (::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    throw std::runtime_error("cannot watch " + folder.string());
  // Started last, when both descriptors are ready; events since the watch was added are already
  // queued for it.
  thread_ = std::thread([this] { run(); });
}

FinalNameWatch::~FinalNameWatch() { stop(); }

void FinalNameWatch::run() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    // Events already queued are read before a stop is obeyed.
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      // Records vary in length: the fixed part plus `len` bytes of name, padded with zeros. A
      // 16-byte header with "A.MP4" padded to 16 advances `at` by 32.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        // Names with a leading dot do not count, so a hidden temporary file may be written in
        // place before its rename.
        const bool final = name.size() >= suffix_.size() && name[0] != '.' &&
                           name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
        if (final && (event->mask & IN_MOVED_TO)) ++renamed_;
        // One file can raise many modify events; its name is listed once.
        if (final && (event->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE)) &&
            writtenInPlace_.find(name + "\n") == std::string::npos)
          writtenInPlace_ += name + "\n";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (fds[1].revents & POLLIN) return;
  }
}

// Wakes the thread through the pipe and joins it. The results are shared without a lock, so
// renamedIn() is to be read only after this. A second call finds nothing to close and returns the
// same text.
std::string FinalNameWatch::stop() {
  if (thread_.joinable()) {
    const char stop = 1;
    if (::write(stopPipe_[1], &stop, 1) != 1) {}
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  for (int& end : stopPipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  fd_ = -1;
  return writtenInPlace_;
}

}  // namespace clustertest
