// Where "-progress:" sends its JSON lines: standard output ("-"), or a file that is appended to (a
// re-run continues its log; nothing in it is ever lost), or a FIFO, terminal or socket written as a
// stream. Never a folder, and never a file the run reads or writes as a movie.
#pragma once

#include <string>
#include <vector>

// Why `target` may not take the progress lines (one line), without opening anything; empty when it may.
std::string progressTargetProblem(const std::string& target, const std::vector<std::string>& movies);

// The descriptor to write to (standard output's own for "-"; otherwise opened close-on-exec and never
// closed by the program), or -1 with `error` set to one line that says why.
int openProgressTarget(const std::string& target, const std::vector<std::string>& movies, std::string& error);
