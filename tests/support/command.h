// Running another program from a test (ffmpeg, ffprobe, exiftool, the project's own tools) and
// collecting what it printed.
#pragma once

#include <string>

namespace testsupport {

struct CommandResult {
  int status = -1;     // exit status; -1 when the command could not start or did not exit normally
  std::string output;  // standard output (add "2>&1" to the command for standard error too)
};

CommandResult runCommand(const std::string& command);

// The frame checksum lines ffmpeg gives for every stream of a movie (its header, which names the input,
// left out): equal for two movies that decode to the same pictures and sound. A text beginning "too
// few frames" when ffmpeg gives ten or fewer.
std::string framemd5(const std::string& path);

// What the command printed on standard output, without its trailing line ends ("" when it could not run).
std::string commandText(const std::string& command);

// The text as one word for the shell, whatever quotes or spaces it holds.
std::string shellQuoted(const std::string& text);

}  // namespace testsupport
