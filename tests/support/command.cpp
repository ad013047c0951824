// Commands run through popen; the output is read to the end before the status is taken.
#include "tests/support/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace testsupport {

// Runs shell commands and turns their output into text that tests can compare. All of them pass
// through one function, which drains the pipe before closing it so that a command still writing is
// not cut off; death by a signal gives -1. The other helpers ignore the status and work on the
// text alone.
CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string framemd5(const std::string& path) {
  const std::string out =
      runCommand("ffmpeg -v error -nostdin -i " + shellQuoted(path) + " -map 0 -f framemd5 - 2>&1").output;
  std::string frames;
  size_t lines = 0;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] != '#') {
      frames += line + "\n";
      ++lines;
    }
    // Handles a last line without a line end. Without this break, npos + 1 would wrap to 0 and the
    // scan would start again.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines > 10 ? frames : "too few frames:\n" + out;
}

std::string commandText(const std::string& command) {
  std::string out = runCommand(command).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the word, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace testsupport
