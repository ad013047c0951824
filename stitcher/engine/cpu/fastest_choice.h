// Which of several equivalent ways of doing a job runs fastest on this machine, found while doing it.
// The ways take turns, each timed on `trials` runs of the job; from then on the one with the least time
// (the least of its runs: others' load only ever adds to a run) is used. A job's first run is not timed
// (it pays for first-time allocations). Only for ways that give the same result, so that the choice
// changes how long a run takes and nothing else.
#pragma once

#include <vector>

class FastestChoice {
public:
  explicit FastestChoice(int ways, int trials = 3);

  // The way for the next run.
  int next() const;
  // The time in seconds of a run done the way next() gave.
  void record(double seconds);
  // Whether the trials are over (next() stays the same from then on).
  bool settled() const { return settled_; }

private:
  int ways_;
  int trials_;
  int runs_ = 0;  // runs recorded, the untimed first one included
  std::vector<double> least_;
  bool settled_ = false;
  int chosen_ = 0;
};
