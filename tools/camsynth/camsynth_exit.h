// camsynth's exit statuses: the constants the program returns and what each means.
#pragma once

#include "lib/version/exit_statuses.h"

namespace camsynth {

enum CamsynthExit : int {
  kCamsynthDone = 0,
  kCamsynthFailed = 1,
  kCamsynthRefused = 2,
};

inline constexpr omnira::ExitStatusMeaning kCamsynthExitStatuses[] = {
    {kCamsynthDone, "The movie was written, or the version or usage text was printed."},
    {kCamsynthFailed, "The movie could not be written."},
    {kCamsynthRefused, "An unknown option, or a missing or malformed value."},
};

}  // namespace camsynth
