// The checks of the source and output paths that can be made before any work: a run that cannot
// read its source or write its output is refused at once, not after the whole stitch, and a run never
// writes over the movie it reads.
#pragma once

#include <string>

// What is wrong with `source` as a movie to read (a message line), or nothing.
std::wstring sourceProblem(const std::wstring& source);

// What is wrong with `output` as the movie to write, or nothing: it must not be the source or the
// metadata file (the same file, however named), nor a folder, and its folder must exist and be
// writable (the movie is written there under a hidden name first).
std::wstring outputProblem(const std::wstring& output, const std::wstring& source, const std::wstring& metaSource);
