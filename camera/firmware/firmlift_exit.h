// Firmlift's exit statuses: the constants the program returns and what each means.
#pragma once

#include "lib/version/exit_statuses.h"

namespace camera {

enum FirmliftExit : int {
  kFirmliftDone = 0,
  kFirmliftError = 1,
  kFirmliftRefused = 2,
  kFirmliftNoUsb = 3,
};

inline constexpr omnira::ExitStatusMeaning kFirmliftExitStatuses[] = {
    {kFirmliftDone, "The last result is OK or REBOOT OK."},
    {kFirmliftError, "The last result is ERROR or BATTERY_LOW."},
    {kFirmliftRefused, "The arguments name no command; standard error says why and nothing is printed."},
    {kFirmliftNoUsb, "USB cannot be used (libusb does not start)."},
};

}  // namespace camera
