/*
 * Carries a batch from its command line to its exit status. runBatch goes through fixed stages:
 * parse, check the shared options, read the lists, plan the outputs, mark the finished ones, then
 * run what is left and print the summary. A refused command line or plan returns before the output
 * folder is made. While movies run, the runner's hooks hand BatchDisplay an index into the movie
 * vector that both share, and the display reads the result there. The display counts pending
 * movies when it is built, so markFinished has to come first.
 */
#include "stitcher/driver/batch.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "stitcher/driver/batch_plan.h"
#include "stitcher/driver/batch_report.h"
#include "stitcher/driver/batch_runner.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/progress_target.h"
#include "stitcher/driver/utility.h"
#include "stitcher/engine/exit_status.h"
#include "stitcher/engine/interruption.h"

namespace fs = std::filesystem;
using GLTK::Console;

namespace {

using Clock = std::chrono::steady_clock;

// The program's own name, argv[0], is left out. A null entry becomes an empty string, because a
// std::string cannot be built from a null pointer.
std::vector<std::string> argumentsOf(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
}

// The reason goes in as an argument and not as the format, so a percent sign in a file name is
// printed as it stands.
void refuseBatch(const std::string& reason) {
  Console::why(L"%s\n", reason.c_str());
}

// Appends each list's names after those of the command line, in the order the lists were given. It
// stops at the first list that fails, and the names of earlier lists then stay in the request.
bool readLists(BatchRequest& request, std::string& error) {
  for (const std::string& list : request.lists) {
    std::vector<std::string> sources;
    if (list == "-") {
      if (!readSourceList(std::cin, sources, error)) return false;
    } else {
      // With an error code, a path that does not exist gives false here instead of an exception,
      // and the open below reports it.
      std::error_code failed;
      // On Linux a folder can be opened for reading and only the reads fail, so without this test
      // it would pass for an empty list.
      if (fs::is_directory(list, failed)) {
        error = "the list " + list + " is a folder: refused.";
        return false;
      }
      std::ifstream in(list, std::ios::binary);
      if (!in) {
        error = "the list " + list + " cannot be read.";
        return false;
      }
      if (!readSourceList(in, sources, error)) {
        error = list + ": " + error;
        return false;
      }
    }
    request.sources.insert(request.sources.end(), sources.begin(), sources.end());
  }
  return true;
}

// One column less than the terminal has, so that a full line does not wrap: the carriage return in
// draw() goes back only to the start of the current row. 80 columns give 79. Where the size is
// unknown or a single column, 100 is used.
size_t terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 100;
}

// Where the batch's progress and results go while it runs: the terminal's line, a log's lines, the
// progress file's JSON lines.
class BatchDisplay {
public:
  // Keeps a reference, so the vector must outlive the display. Standard error decides between
  // terminal and log, since that is where both are written.
  BatchDisplay(std::vector<BatchMovie>& movies, int progressFd)
      : movies_(movies), progressFd_(progressFd), terminal_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    for (const BatchMovie& movie : movies) toRun_ += movie.result == BatchResult::Pending ? 1 : 0;
  }
  ~BatchDisplay() { clearLine(); }
  BatchDisplay(const BatchDisplay&) = delete;
  BatchDisplay& operator=(const BatchDisplay&) = delete;

  // A terminal gets no line for a skipped movie, but a log and the progress file do. Neither
  // toRun_ nor finished_ counts it.
  void skipped(size_t index) {
    if (!terminal_) std::fprintf(stderr, "%s\n", batchLogLine(index, movies_.size(), movies_[index]).c_str());
    writeProgress(batchResultLine(movies_[index], index, movies_.size()));
  }
  // The zero share puts the movie on the terminal's line before its first percentage arrives.
  void started(size_t index) { shares_[index] = 0.0; }
  // A line without a percentage leaves the last share as it was. A value of 37.5 is kept as 0.375.
  void progress(size_t index, const std::string& line) {
    const double percent = progressPercent(line);
    if (percent >= 0) shares_[index] = percent / 100.0;
    const std::string state = progressState(line);
    // The batch writes each movie's last line itself, with its seconds, size and reason.
    if (state != "done" && state != "failed") writeProgress(batchRelayLine(line, index, movies_.size()));
  }
  // The share goes before the count rises, or the movie would count twice in draw(): at 0.9 it
  // would add 1.9 instead of 1. A movie whose process could not be started also comes here without
  // a share, and erasing a missing key does nothing.
  void finished(size_t index) {
    shares_.erase(index);
    ++finished_;
    const BatchMovie& movie = movies_[index];
    if (terminal_) {
      // The progress line is removed first, so that a failure's line takes its place and stays;
      // the draw(true) below then puts the progress line under it.
      clearLine();
      if (movie.result == BatchResult::Failed) std::fprintf(stderr, "%s\n", batchLogLine(index, movies_.size(), movie).c_str());
    } else {
      std::fprintf(stderr, "%s\n", batchLogLine(index, movies_.size(), movie).c_str());
    }
    writeProgress(batchResultLine(movie, index, movies_.size()));
    draw(true);
  }
  void tick() { draw(false); }
  void end() {
    clearLine();
    writeProgress(batchEndLine(movies_));
  }

private:
  // Redraws at most four times a second unless `now` is set or the line has just been cleared.
  void draw(bool now) {
    if (!terminal_ || toRun_ == 0) return;
    const Clock::time_point at = Clock::now();
    if (!now && drawn_ && at - lastDraw_ < std::chrono::milliseconds(250)) return;
    std::vector<RunningShare> running;
    // Work done, counted in movies: each finished one is 1, each running one its share. Two
    // finished and one at half make 2.5.
    double units = finished_;
    for (const auto& [index, fraction] : shares_) {
      running.push_back({movies_[index].source, fraction});
      units += fraction;
    }
    const double elapsed = std::chrono::duration<double>(at - start_).count();
    // Assumes that the rest goes at the average pace so far: 2.5 of 8 movies in 100 s leave 100 *
    // 5.5 / 2.5 = 220 s. Too early for an estimate gives -1, and batchProgressLine then shows no
    // time.
    const double left = units > 0.02 && elapsed > 0.5 ? elapsed * (toRun_ - units) / units : -1.0;
    const std::string line = batchProgressLine(finished_, toRun_, running, left, terminalWidth());
    // Back to the first column, then the text, then an erase to the end of the row, which removes
    // what is left of a longer line before it.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
    lastDraw_ = at;
  }
  void clearLine() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
  // A write may take only part of the line, so the loop goes on from where it stopped. An empty
  // line, which batchRelayLine gives for text that is not a JSON object, is not written.
  void writeProgress(const std::string& line) {
    if (progressFd_ < 0 || line.empty()) return;
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
      const ssize_t n = ::write(progressFd_, whole.data() + done, whole.size() - done);
      if (n <= 0) {
        progressFd_ = -1;  // the reader went away: the batch goes on
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  std::vector<BatchMovie>& movies_;
  // -1 when no progress was asked for, or after a write has failed.
  int progressFd_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
  // Movies pending when the display was built: the total that finished_ runs up to.
  int toRun_ = 0;
  int finished_ = 0;
  // Running movies by index, as fractions from 0 to 1. The map's order keeps them in the batch's
  // order on the line.
  std::map<size_t, double> shares_;
};

}  // namespace

bool isBatchCommandLine(int argc, char** argv) { return isBatchArguments(argumentsOf(argc, argv)); }

int runBatch(int argc, char** argv) {
  BatchRequest request;
  std::string error;
  if (!parseBatchArguments(argumentsOf(argc, argv), request, error)) {
    refuseBatch(error);
    return kExitUsage;
  }
  // Every movie's run takes the same options: one that would be refused is refused once, here.
  std::vector<std::wstring> options;
  for (const std::string& option : request.options) options.push_back(GLTK::wchar::mbs2wcs(option));
  bool help = false;
  if (!Option::checkOptions(options, help)) return kExitUsage;
  if (help) {
    Option::printHelp();
    return kExitUsage;
  }
  // Remembered so that a list without names is a batch with nothing to do, while no names and no
  // list at all is a usage error.
  const bool listsGiven = !request.lists.empty();
  if (!readLists(request, error)) {
    refuseBatch(error);
    return kExitUsage;
  }
  if (request.sources.empty() && !listsGiven) {
    refuseBatch("a batch needs sources: name them after the options, or give -list:FILE.");
    return kExitUsage;
  }
  std::vector<BatchMovie> movies;
  if (!planBatch(request, movies, error)) {
    refuseBatch(error);
    return kExitUsage;
  }
  markFinished(movies, request.replace);

  // Listing what is left ends here, before the output folder is made or the progress target
  // opened. Each line is source, tab, output.
  if (request.pending) {
    for (const BatchMovie& movie : movies) {
      if (movie.result == BatchResult::Pending) std::printf("%s\t%s\n", movie.source.c_str(), movie.output.c_str());
    }
    // The flush brings out a write error that buffering has hidden so far, such as a full disk,
    // and it becomes the exit status.
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }

  // Both names of each movie, skipped ones included, are what the progress target is checked
  // against.
  std::vector<std::string> files;
  for (const BatchMovie& movie : movies) {
    files.push_back(movie.source);
    files.push_back(movie.output);
  }
  if (!request.progress.empty()) {
    error = progressTargetProblem(request.progress, files);
    if (!error.empty()) {
      refuseBatch(error);
      return kExitUsage;
    }
  }
  std::error_code failed;
  fs::create_directories(request.outdir, failed);
  // The folder itself is tested, because create_directories also returns false when the folder was
  // there already.
  if (!fs::is_directory(request.outdir, failed)) {
    refuseBatch("the output folder " + request.outdir + " cannot be made" +
                (failed ? ": " + failed.message() : std::string(": something else has that name")) + ".");
    return kExitUsage;
  }
  const std::string program = Utility::executablePath();
  if (program.empty()) {
    refuseBatch("the program's own path cannot be read (/proc/self/exe): a batch cannot start its runs.");
    return kExitFailed;
  }

  int progressFd = -1;
  if (!request.progress.empty()) {
    progressFd = openProgressTarget(request.progress, files, error);
    if (progressFd < 0) {
      refuseBatch(error);
      return kExitUsage;
    }
    ::signal(SIGPIPE, SIG_IGN);
  }

  {
    // The block ends the display, and with it the terminal's line, before the summary is printed.
    BatchDisplay display(movies, progressFd);
    for (size_t i = 0; i < movies.size(); ++i) {
      if (movies[i].result == BatchResult::Skipped) display.skipped(i);
    }
    BatchRunnerHooks hooks;
    hooks.started = [&](size_t i) { display.started(i); };
    hooks.progress = [&](size_t i, const std::string& line) { display.progress(i, line); };
    hooks.finished = [&](size_t i) { display.finished(i); };
    hooks.tick = [&] { display.tick(); };
    // Returns only when every started run has ended; the hooks are called from inside it, on this
    // thread.
    runBatchMovies(program, request.options, request.jobs, movies, hooks);
    display.end();
  }

  const std::string summary = batchSummary(movies);
  std::fputs(summary.c_str(), stdout);
  std::fflush(stdout);

  bool anyFailed = false;
  for (const BatchMovie& movie : movies) anyFailed = anyFailed || movie.result == BatchResult::Failed;
  // Tested before the failures, so an interrupted batch returns kExitFailed even when some of its
  // movies failed.
  if (interruptionRequested()) {
    if (Console::toTerminal()) std::fprintf(stderr, "interrupted: the batch was stopped; run it again to do the rest.\n");
    return kExitFailed;
  }
  return anyFailed ? kExitBatchFailures : kExitDone;
}
