// Small process-level helpers of the stitching program's entry point.
#pragma once

#include <string>

namespace Utility {

// This program's own file (/proc/self/exe): started through PATH, argv[0] is a bare name. Empty when
// it cannot be read whole.
std::string executablePath();

// True when the invocation is a stand-alone "-kill:<pid>" request (exactly one argument); the process
// is then sent SIGTERM and `exitCode` is 0 when the signal was sent, 1 otherwise.
bool kill(int argc, wchar_t** argv, int& exitCode);

}  // namespace Utility
