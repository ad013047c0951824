#include "stitcher/driver/driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/run.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/driver/utility.h"

using GLTK::Console;

namespace {

// Wide, NUL-terminated copies of the process arguments, alive for the whole call.
class WideArguments {
public:
  WideArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) storage_.push_back(GLTK::wchar::mbs2wcs(argv[i] ? argv[i] : ""));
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

int panofuseMain(int argc, char** argv) {
  Console::init_locale();
  WideArguments arguments(argc, argv);

  int killCode = 0;
  if (Utility::kill(arguments.count(), arguments.data(), killCode)) return killCode;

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
