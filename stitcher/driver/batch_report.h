// What a batch tells people and programs: the summary table at its end, the one-line display of a
// terminal, the lines of a log, and the batch's progress lines (JSON).
#pragma once

#include <string>
#include <vector>

#include "stitcher/driver/batch_plan.h"

const char* resultName(BatchResult result);

// The table: source, result, seconds, output size and, for a failure, its reason; then a line that
// counts the results ("8 movies: 6 done, 1 skipped, 1 failed").
std::string batchSummary(const std::vector<BatchMovie>& movies);

// The terminal's line: movies finished of those to run, the running movies' percentages, time left.
struct RunningShare {
  std::string source;
  double fraction = 0;  // of the whole run of that movie
};
std::string batchProgressLine(int finished, int toRun, const std::vector<RunningShare>& running,
                              double secondsLeft, size_t width);

// "[3/8] done R0010003.MOV -> out/R0010003.MP4 (12.3 s)" for a log.
std::string batchLogLine(size_t index, size_t count, const BatchMovie& movie);

// A run's progress line with the movie's place in the batch put in front ("index", "movies").
std::string batchRelayLine(const std::string& line, size_t index, size_t count);
// The batch's own line for a movie's result, and the last line of all.
std::string batchResultLine(const BatchMovie& movie, size_t index, size_t count);
std::string batchEndLine(const std::vector<BatchMovie>& movies);

// The value of "percent" in a run's progress line; -1 when it has none.
double progressPercent(const std::string& line);
// The value of "state" in a run's progress line; empty when it has none.
std::string progressState(const std::string& line);
