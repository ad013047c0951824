// Tagscope's exit statuses: the constants the program returns and what each means.
#pragma once

#include "lib/version/exit_statuses.h"

// Names the process exit codes and pairs each with its help wording in the table below; a new
// status needs an entry in both, since nothing ties them at compile time.
enum TagscopeExit : int {
  kTagscopeDone = 0,
  kTagscopeFailed = 1,
  kTagscopeRefused = 2,
};

// With --json, three files of which one fails give 1, while a bad combination of switches gives 2.
inline constexpr omnira::ExitStatusMeaning kTagscopeExitStatuses[] = {
    {kTagscopeDone, "The report was printed (with --json: of every file); also no file and no -h (nothing to do), "
                    "the end of the input in batch mode, --help and --version."},
    {kTagscopeFailed, "The file could not be reported (its cause, then the usage text) or a record file could not "
                      "be written; -h without a file; with --json: at least one file could not be reported."},
    {kTagscopeRefused, "--json with -h or -dump, without a file, or with record files for several files."},
};
