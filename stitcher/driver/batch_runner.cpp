/*
 * Runs each pending movie in a process of its own, at most `jobs` at a time, from one loop that
 * starts runs, waits for output, reads it and collects the runs that have ended. Each Run owns the
 * reading ends of two pipes: progress lines are relayed to a hook as they come, and the end of
 * standard error is kept to explain a failure. A movie's result is stored in the shared vector
 * before its finished hook is called. The loop ends only when no run is left, also after an
 * interruption.
 */
#include "stitcher/driver/batch_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "stitcher/engine/interruption.h"

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor the run writes its progress lines to.
constexpr int kProgressDescriptor = 3;
// Kept of a run's standard error: its end, which holds the reason.
constexpr size_t kErrorTail = 8192;

// One descriptor, closed with its owner.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Taking over leaves the other with -1, so exactly one owner closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // A second call does nothing: the number is forgotten once closed, and could by then belong to
  // another file.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// Both ends close on exec, so a run does not inherit the pipes of the others. If it did, a pipe
// would stay open as long as that other run lived, and its end would not be seen.
struct Pipe {
  Descriptor read;
  Descriptor write;
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read = Descriptor(ends[0]);
    write = Descriptor(ends[1]);
    return true;
  }
};

// One movie's run: its process, and the two pipes it writes (progress lines, standard error).
struct Run {
  size_t movie = 0;
  pid_t pid = -1;
  Descriptor progress;
  Descriptor errors;
  // Bytes read but not yet relayed: between rounds, the start of a line whose end has not arrived.
  std::string progressLine;
  std::string errorText;
  Clock::time_point start;
  // Set when the batch has sent this run SIGTERM, so that its failure counts as an interruption.
  bool cancelled = false;
};

// Starts `argv` with its progress on descriptor 3 and its standard error into `errors`; standard
// input and output are /dev/null (the batch's own input may be the list, its output the summary).
pid_t startRun(const std::vector<std::string>& argv, Pipe& progress, Pipe& errors) {
  // Built before the fork, because allocating memory is not allowed in the child before exec. The
  // pointers lead into `argv`, which must stay unchanged until then.
  std::vector<char*> pointers;
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent leaves here with the child's id, or with -1 when the fork failed.
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the batch ended before the prctl above took effect, no signal would come; a changed parent
  // id shows that case.
  if (::getppid() != parent) ::_exit(127);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) ::_exit(127);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(errors.write.get(), STDERR_FILENO);
  ::dup2(progress.write.get(), kProgressDescriptor);
  // The batch's own signal handling is not the run's.
  struct sigaction plain{};
  // Ignored signals and the signal mask survive exec. Without this a run could start with SIGPIPE
  // ignored, as runBatch sets it when progress is written.
  plain.sa_handler = SIG_DFL;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(pointers[0], pointers.data());
  // Reached only when execv failed. The text goes into the error pipe, where failureReason finds
  // it as the run's last line.
  static const char kFailed[] = "the program could not be started again for this movie.\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

// Reads what is there; false at the end of the pipe.
bool drain(int fd, std::string& into) {
  // Needs a non-blocking descriptor, or the read after the last byte would wait for more. "Nothing
  // there now" returns true; the end of the pipe and any other error return false, and the caller
  // then closes its end.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Changes the reading end only. The two ends of a pipe have separate flags, so the run's own
// writes still block as usual.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Takes the last line that is not blank as the reason, and falls back on the wait status when
// there is none.
std::string failureReason(const std::string& errors, int waitStatus) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < errors.size()) {
    size_t end = errors.find('\n', begin);
    if (end == std::string::npos) end = errors.size();
    lines.push_back(errors.substr(begin, end - begin));
    begin = end + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string text = *line;
    // A redrawn line keeps its last state after its last carriage return.
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // "10%\r55%\rdisk full\r" has lost its last carriage return above, and this keeps "disk full".
    if (const size_t cr = text.rfind('\r'); cr != std::string::npos) text.erase(0, cr + 1);
    if (!text.empty()) return text;
  }
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    return "the run was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ").";
  }
  return "the run ended with status " + std::to_string(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1) +
         " and gave no reason.";
}

void runBatchMovies(const std::string& program, const std::vector<std::string>& options, int jobs,
                    std::vector<BatchMovie>& movies, const BatchRunnerHooks& hooks) {
  std::vector<std::unique_ptr<Run>> running;
  size_t next = 0;
  bool cancelling = false;

  auto finish = [&](Run& run, int waitStatus) {
    BatchMovie& movie = movies[run.movie];
    movie.seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
    const bool ok = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    struct stat info{};
    // Measured whatever the result, so a failed run that left a file has a size as well.
    movie.bytes = ::stat(movie.output.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
    // Tested first: a run that still ended with status 0 after the interruption counts as done.
    if (ok) {
      movie.result = BatchResult::Done;
    } else if (run.cancelled || interruptionRequested()) {
      movie.result = BatchResult::Interrupted;
      movie.reason = "the batch was interrupted.";
    } else {
      movie.result = BatchResult::Failed;
      movie.reason = failureReason(run.errorText, waitStatus);
    }
    if (hooks.finished) hooks.finished(run.movie);
  };

  // Passes on whole lines only; a part without its line end waits in progressLine for the next
  // read.
  auto relay = [&](Run& run) {
    size_t at;
    while ((at = run.progressLine.find('\n')) != std::string::npos) {
      const std::string line = run.progressLine.substr(0, at);
      run.progressLine.erase(0, at + 1);
      if (!line.empty() && hooks.progress) hooks.progress(run.movie, line);
    }
  };

  for (;;) {
    // Happens once. The signalled runs stay in the list, and the loop goes on until each has ended
    // and been collected.
    if (interruptionRequested() && !cancelling) {
      cancelling = true;
      for (auto& run : running) {
        run->cancelled = true;
        ::kill(run->pid, SIGTERM);
      }
    }
    while (!cancelling && static_cast<int>(running.size()) < jobs && next < movies.size()) {
      const size_t index = next++;
      BatchMovie& movie = movies[index];
      // A skipped movie is passed over without taking one of the places.
      if (movie.result != BatchResult::Pending) continue;
      auto run = std::make_unique<Run>();
      run->movie = index;
      Pipe progress;
      Pipe errors;
      std::vector<std::string> argv;
      argv.push_back(program);
      argv.insert(argv.end(), options.begin(), options.end());
      // The run opens its own descriptor 3 by this name. Placed after the shared options and
      // before the two file names.
      argv.push_back("-progress:/dev/fd/" + std::to_string(kProgressDescriptor));
      argv.push_back(sourceArgument(movie.source));
      argv.push_back(movie.output);
      run->start = Clock::now();
      // The first step that fails stops the rest, and errno tells why. The movie fails alone and
      // the loop goes on to the next; its finished hook is called without a started one.
      if (!progress.open() || !errors.open() || (run->pid = startRun(argv, progress, errors)) < 0) {
        movie.result = BatchResult::Failed;
        movie.reason = std::string("the run could not be started: ") + std::strerror(errno) + ".";
        if (hooks.finished) hooks.finished(index);
        continue;
      }
      // Only the reading ends are kept. The writing ends close when `progress` and `errors` go out
      // of scope at the end of this pass; if the batch held them, it would never see the end of
      // the pipes.
      run->progress = std::move(progress.read);
      run->errors = std::move(errors.read);
      setNonBlocking(run->progress.get());
      setNonBlocking(run->errors.get());
      if (hooks.started) hooks.started(index);
      running.push_back(std::move(run));
    }
    if (running.empty()) break;

    // Built anew each round, as runs come and go and closed pipes drop out. The wait below is at
    // most 200 ms, so an interruption or a tick is not held up by silent runs.
    std::vector<pollfd> watched;
    for (auto& run : running) {
      if (run->progress.get() >= 0) watched.push_back({run->progress.get(), POLLIN, 0});
      if (run->errors.get() >= 0) watched.push_back({run->errors.get(), POLLIN, 0});
    }
    if (!watched.empty()) {
      ::poll(watched.data(), watched.size(), 200);
    } else {
      ::usleep(100 * 1000);
    }
    for (auto& run : running) {
      if (run->progress.get() >= 0 && !drain(run->progress.get(), run->progressLine)) run->progress.reset();
      relay(*run);
      if (run->errors.get() >= 0 && !drain(run->errors.get(), run->errorText)) run->errors.reset();
      // Cut only beyond twice the size kept, so the text is not shifted on each read: 17000 bytes
      // become the last 8192.
      if (run->errorText.size() > 2 * kErrorTail) run->errorText.erase(0, run->errorText.size() - kErrorTail);
    }
    for (auto it = running.begin(); it != running.end();) {
      Run& run = **it;
      int waitStatus = 0;
      // Both pipes at their end: the run is exiting, and waiting for it costs no poll interval.
      const bool closed = run.progress.get() < 0 && run.errors.get() < 0;
      pid_t ended;
      do {
        // With a pipe still open this only asks, and 0 means the run is still going. With both
        // closed it waits, and an interrupted wait is tried again.
        ended = ::waitpid(run.pid, &waitStatus, closed ? 0 : WNOHANG);
      } while (ended < 0 && errno == EINTR && closed);
      if (ended != run.pid) {
        ++it;
        continue;
      }
      // What the run wrote before it ended (nothing else holds the pipes' other ends).
      if (run.progress.get() >= 0) drain(run.progress.get(), run.progressLine);
      if (run.errors.get() >= 0) drain(run.errors.get(), run.errorText);
      // Completes a last line that has no line end, since relay would otherwise leave it behind.
      if (!run.progressLine.empty() && run.progressLine.back() != '\n') run.progressLine += '\n';
      relay(run);
      finish(run, waitStatus);
      // The Run is destroyed here, so `run` must not be used after this; erase gives the next
      // position.
      it = running.erase(it);
    }
    if (hooks.tick) hooks.tick();
  }
  // Movies never started after a cancel.
  for (BatchMovie& movie : movies) {
    // These movies get a result and a reason but no finished hook, so they appear only in the
    // summary and the closing counts.
    if (movie.result == BatchResult::Pending && cancelling) {
      movie.result = BatchResult::Interrupted;
      movie.reason = "not started: the batch was interrupted.";
    }
  }
}
