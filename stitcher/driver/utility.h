// Small process-level helpers of the stitching program's entry point.
#pragma once

namespace Utility {

// True when the invocation is a stand-alone "-kill:<pid>" request (exactly one argument); the process
// is then sent SIGTERM and `exitCode` is 0 when the signal was sent, 1 otherwise.
bool kill(int argc, wchar_t** argv, int& exitCode);

}  // namespace Utility
