// The checks of the source and output paths that can be made before any work: a run that cannot
// read its source or write its output is refused at once, not after the whole stitch, and a run never
// writes over the movie it reads, nor over a file it did not write unless the user says so.
#pragma once

#include <string>

#include "gltk/output_target.h"

// What is wrong with `source` as a movie to read (a message line), or nothing.
std::wstring sourceProblem(const std::wstring& source);

// Where the output goes (through any symbolic links) and whether it may be written: not the source
// or the metadata file (the same file, however named), nor a folder, device, FIFO or socket; an
// existing file only when this program wrote it or `replaceAnyFile` ("-y"); and its folder must exist
// and be writable (the movie is written there under a hidden name first).
GLTK::OutputDecision checkOutput(const std::wstring& output, const std::wstring& source,
                                 const std::wstring& metaSource, bool replaceAnyFile);

// The refusal of checkOutput as a message line, or nothing.
std::wstring outputProblem(const std::wstring& output, const std::wstring& source, const std::wstring& metaSource,
                           bool replaceAnyFile = false);
