#include "stitcher/driver/driver.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "lib/version/version.h"
#include "stitcher/driver/batch.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/progress_target.h"
#include "stitcher/driver/run.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/driver/utility.h"
#include "stitcher/engine/interruption.h"
#include "stitcher/engine/progress_file.h"

using GLTK::Console;

namespace {

// Wide, NUL-terminated copies of the process arguments, alive for the whole call. The program path
// is the executable's own (/proc/self/exe): started through PATH, argv[0] is a bare name, and the
// configuration file beside it would be looked for in whatever folder the user is in.
class WideArguments {
public:
  WideArguments(int argc, char** argv) {
    if (argc > 0) storage_.push_back(GLTK::wchar::mbs2wcs(Utility::executablePath()));
    for (int i = 1; i < argc; ++i) storage_.push_back(GLTK::wchar::mbs2wcs(argv[i] ? argv[i] : ""));
    for (std::wstring& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int count() const { return static_cast<int>(storage_.size()); }
  wchar_t** data() { return pointers_.data(); }

private:
  std::vector<std::wstring> storage_;
  std::vector<wchar_t*> pointers_;
};

}  // namespace

// "wrote out.mp4: 1:02 of video, 45.2 MB, in 31.0 s" for a person at a terminal.
static std::string finishedLine(const std::string& output, double seconds, double taken) {
  struct stat info{};
  const double megabytes = ::stat(output.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1e6 : 0.0;
  char text[4096];
  const long whole = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
  std::snprintf(text, sizeof text, "wrote %s: %ld:%02ld of video, %.1f MB, in %.1f s", output.c_str(), whole / 60,
                whole % 60, megabytes, taken);
  return text;
}

// "-progress:": the run's JSON lines start here; false (the reason said) when the target is refused.
static bool startProgress(const Option& option) {
  if (option.progressTarget.empty()) return true;
  const std::string source = GLTK::wchar::wcs2mbs(option.source);
  const std::string output = GLTK::wchar::wcs2mbs(option.output);
  std::vector<std::string> movies = {source, output};
  if (!option.metaSource.empty()) movies.push_back(GLTK::wchar::wcs2mbs(option.metaSource));
  std::string error;
  const int fd = openProgressTarget(GLTK::wchar::wcs2mbs(option.progressTarget), movies, error);
  if (fd < 0) {
    Console::why(L"%s\n", error.c_str());
    return false;
  }
  // A reader of the progress that goes away ends the progress lines, not the run.
  ::signal(SIGPIPE, SIG_IGN);
  ProgressFile::start(fd, source, output);
  return true;
}

int panofuseMain(int argc, char** argv) {
  Console::init_locale();
  WideArguments arguments(argc, argv);

  int killCode = 0;
  if (Utility::kill(arguments.count(), arguments.data(), killCode)) return killCode;

  // Longer arguments would be cut by the conversion, and a cut path may name another file: refused
  // below, like every other bad argument, once the report the usage text shows is at hand.
  int overLong = 0;
  for (int i = 1; i < argc && overLong == 0; ++i) {
    if (argv[i] != nullptr && std::strlen(argv[i]) >= GLTK::wchar::kMaxChars) overLong = i;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "-v") == 0) Console::setVerbose(true);
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--version") == 0) {
      std::printf("Panofuse %.*s\n", static_cast<int>(omnira::kVersion.size()), omnira::kVersion.data());
      return kExitDone;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--help") == 0) {
      Option::printHelp();
      return kExitDone;
    }
  }
  // A file that reaches the shell's size limit gets a failed write (and a reason), not a killed program.
  ::signal(SIGXFSZ, SIG_IGN);
  // Several movies to an output folder: each is stitched by a run of this program of its own.
  if (isBatchCommandLine(argc, argv)) {
    installInterruptionHandlers();
    return runBatch(argc, argv);
  }
  // Ctrl-C, SIGTERM, SIGHUP and "-kill:" end the run between frames or before the finished movie is
  // named: workers joined, partial movie removed.
  installInterruptionHandlers();

  if (!isatty(STDOUT_FILENO)) Console::outNarrow("Starting %s %s\n", kPanofuseImageName, kPanofuseVersion);

  const auto start = std::chrono::steady_clock::now();

  int status = kExitDone;
  {
    Option option;
    RunEnvironment environment;
    ExitStatus reason = kExitDone;
    if (overLong > 0) {
      Console::why(L"argument %d is longer than %d bytes: refused.\n", overLong,
                   static_cast<int>(GLTK::wchar::kMaxChars - 1));
      status = kExitUsage;
    } else if (option.parse(arguments.count(), arguments.data(), environment, reason)) {
      status = startProgress(option) ? runPanofuse(option, environment) : kExitUsage;
      ProgressFile::finish(status);
      // A cancel that came after the movie got its name: it stays, but the run was not asked to end well.
      if (status == kExitDone && interruptionRequested()) {
        Console::note(L"\ninterrupted: the run was stopped after %ls was finished; it is kept.\n", option.output.c_str());
        status = kExitFailed;
      }
    } else {
      // A run that needed GL and could not have it.
      status = environment.reportLoaded && !environment.capabilityOK ? kExitNoGraphics : static_cast<int>(reason);
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (status == kExitDone) {
      Console::debug(L"%0.4f [sec]\n", static_cast<float>(elapsed.count()) / 1000.0f);
      if (::isatty(STDERR_FILENO) == 1) {
        const std::string done = finishedLine(GLTK::wchar::wcs2mbs(option.output), environment.probe.duration,
                                              static_cast<double>(elapsed.count()) / 1000.0);
        std::fprintf(stderr, "%s\n", done.c_str());
      }
      return 0;
    }
    // A person who pressed Ctrl-C has the line that says what became of the output; a program reading
    // the output gets the usage text after it as after every failure.
    if (interruptionRequested() && Console::toTerminal()) return status;
    // The GL context is made here only for the report of the usage text when the run had none.
    if (option.showsReport()) Option::loadReport(environment);
    if (option.usage(environment)) status = kExitDone;
  }
  return status;
}
