// Runs the movies of a batch, each as a run of this program of its own (its own process: a movie that
// brings a run down takes nothing else with it, and every run gets the single-movie behaviour: the
// hidden file, the rename, the clean-up of its signal handling). At most `jobs` at once. Each run's
// standard error is kept for the one-line reason of a failure, and its progress lines reach the caller.
// A cancel of the batch (the interruption flag) is passed on to the running movies, and none is started
// after it; a run outlives no batch (the kernel ends it when the batch process dies).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stitcher/driver/batch_plan.h"

struct BatchRunnerHooks {
  // A movie's run started.
  std::function<void(size_t movie)> started;
  // One JSON line of a movie's progress, without its line end.
  std::function<void(size_t movie, const std::string& line)> progress;
  // A movie's run ended; its result, seconds, size and reason are set.
  std::function<void(size_t movie)> finished;
  // Called a few times a second while runs go on.
  std::function<void()> tick;
};

// Runs every movie still pending with `program` (this program's path) and `options`, `jobs` at once.
void runBatchMovies(const std::string& program, const std::vector<std::string>& options, int jobs,
                    std::vector<BatchMovie>& movies, const BatchRunnerHooks& hooks);

// The one line a failed run's standard error gives as its reason: its last line that says something.
std::string failureReason(const std::string& errors, int waitStatus);
