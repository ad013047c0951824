// Machine-readable progress of a run: one JSON object per line ("-progress:FILE"), for programs that
// watch Panofuse the way they watch ffmpeg's -progress. Lines carry the movie, the output, the state
// ("seam pre-pass", "stitching", "finishing", then "done" or "failed"), the frame reached, the frames
// of the source, the percentage of the whole run, frames per second and the seconds left. A few lines
// a second at most, and one at every change of state. One per process; safe from any thread.
#pragma once

#include <string>

namespace ProgressFile {

// Starts writing to `fd` (kept open, never closed here) for `movie` → `output`.
void start(int fd, const std::string& movie, const std::string& output);
bool active();
// The frames the source holds (0 while unknown).
void setFrames(unsigned frames);
// `state` reached `frame` with `whole` of the run done; `fps` or `secondsLeft` below 0: unknown.
void report(const char* state, int frame, double whole, double fps, double secondsLeft);
// The last line: "done" at 100 %, or "failed" with the exit status.
void finish(int status);

}  // namespace ProgressFile
