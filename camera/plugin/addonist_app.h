// Addonist's application: one command from the command line, or the command server that reads
// TAB-separated commands from standard input and answers each with one JSON line.
#pragma once

#include <string>
#include <vector>

namespace camera {

// Splits an input line the way the server does: trims blanks and line ends at both ends, then
// splits at TAB characters (empty words kept).
std::vector<std::string> splitCommandLine(const std::string& line);

// Runs the program; returns the exit status.
int runAddonist(int argc, char** argv);

}  // namespace camera
