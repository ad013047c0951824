// Addonist's exit statuses: the constants the program returns and what each means.
#pragma once

#include "lib/version/exit_statuses.h"

namespace camera {

// Gives each way a run can end a fixed process exit number and pairs it with the sentence that
// explains it. The enum is unscoped, so a value converts to int without a cast. A new status needs
// both an enumerator and a table row, as nothing here ties the two.
enum AddonistExit : int {
  kAddonistDone = 0,
  kAddonistError = 1,
  kAddonistRefused = 2,
  kAddonistNoUsb = 3,
  kAddonistResultFileRefused = 4,
};

// The rows follow the order of the enumerators, so row 2 describes kAddonistRefused, whose value
// is 2.
inline constexpr omnira::ExitStatusMeaning kAddonistExitStatuses[] = {
    {kAddonistDone, "The command's result is OK; the command server ended at the end of its input or when the "
                    "camera was unplugged."},
    {kAddonistError, "The command's result is ERROR; the command server found no camera within 15 seconds."},
    {kAddonistRefused, "The arguments name no command, or its words can only be a mistake (a handle that is not "
                       "a number, SETADB other than 0 or 1, more than three slots); standard error says why, "
                       "nothing is printed and the result file is not touched."},
    {kAddonistNoUsb, "USB cannot be used (libusb does not start)."},
    {kAddonistResultFileRefused, "The result file is a folder, block device, FIFO or socket; nothing is done. A "
                                 "character device (such as /dev/null) is written into, never replaced."},
};

}  // namespace camera
