// Runs a program to completion with standard input from /dev/null and its output captured. Output goes
// through unlinked temporary files rather than pipes: Wine leaves background processes holding the
// inherited descriptors, so waiting for the end of a pipe could wait for ever.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace AssocsetTest {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started, was killed or timed out
  std::string out;
  std::string err;
  std::string failure;  // why there is no exit code, empty otherwise
};

ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace AssocsetTest
