#include "stitcher/driver/driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "lib/version/version.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/run.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/driver/utility.h"
#include "stitcher/engine/interruption.h"

using GLTK::Console;

namespace {

// Wide, NUL-terminated copies of the process arguments, alive for the whole call. The program path
// is the executable's own (/proc/self/exe): started through PATH, argv[0] is a bare name, and the
// configuration file beside it would be looked for in whatever folder the user is in.
class WideArguments {
public:
  WideArguments(int argc, char** argv) {
    if (argc > 0) storage_.push_back(GLTK::wchar::mbs2wcs(executablePath()));
    for (int i = 1; i < argc; ++i) storage_.push_back(GLTK::wchar::mbs2wcs(argv[i] ? argv[i] : ""));
    for (std::wstring& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int count() const { return static_cast<int>(storage_.size()); }
  wchar_t** data() { return pointers_.data(); }

private:
  static std::string executablePath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // Unknown (or cut): no configuration file beside the program rather than one in another folder.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
  }

  std::vector<std::wstring> storage_;
  std::vector<wchar_t*> pointers_;
};

}  // namespace

int panofuseMain(int argc, char** argv) {
  Console::init_locale();
  WideArguments arguments(argc, argv);

  int killCode = 0;
  if (Utility::kill(arguments.count(), arguments.data(), killCode)) return killCode;

  // Longer arguments would be cut by the conversion, and a cut path may name another file.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strlen(argv[i]) >= GLTK::wchar::kMaxChars) {
      Console::out(L"argument %d is longer than %d bytes: refused.\n", i,
                   static_cast<int>(GLTK::wchar::kMaxChars - 1));
      return kExitUsage;
    }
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
  // Ctrl-C, SIGTERM, SIGHUP and "-kill:" end the run between frames or before the finished movie is
  // named: workers joined, partial movie removed.
  installInterruptionHandlers();

  if (!isatty(STDOUT_FILENO)) Console::outNarrow("Starting %s %s\n", kPanofuseImageName, kPanofuseVersion);

  const auto start = std::chrono::steady_clock::now();

  GLTKContext context;
  if (!context.init() || !context.makeCurrent()) {
    Console::out(L"OpenGL context could not be created.\n");
    return kExitNoGraphics;
  }

  int status = kExitDone;
  {
    Option option;
    RunEnvironment environment;
    ExitStatus reason = kExitDone;
    if (option.parse(arguments.count(), arguments.data(), environment, reason)) {
      status = runPanofuse(option, environment);
      // A cancel that came after the movie got its name: it stays, but the run was not asked to end well.
      if (status == kExitDone && interruptionRequested()) {
        Console::out(L"\ninterrupted: the run was stopped after %ls was finished; it is kept.\n", option.output.c_str());
        status = kExitFailed;
      }
    } else {
      status = environment.capabilityOK ? static_cast<int>(reason) : kExitNoGraphics;
    }

    if (status == kExitDone) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      Console::out(L"%0.4f [sec]\n", static_cast<float>(elapsed.count()) / 1000.0f);
      return 0;
    }
    if (option.usage(environment)) status = kExitDone;
  }
  return status;
}
