/*
 * Turns advance only in record(), which credits its time to the way next() currently gives, so
 * each run needs one record() before the following next().
 */
#include "stitcher/engine/cpu/fastest_choice.h"

#include <algorithm>
#include <cmath>
#include <limits>

FastestChoice::FastestChoice(int ways, int trials)
    : ways_(std::max(1, ways)),
      trials_(std::max(1, trials)),
      least_(static_cast<size_t>(ways_), std::numeric_limits<double>::infinity()) {
  settled_ = ways_ == 1;
}

int FastestChoice::next() const {
  if (settled_) return chosen_;
  // The untimed first run, then the ways in turn.
  return runs_ == 0 ? 0 : (runs_ - 1) % ways_;
}

void FastestChoice::record(double seconds) {
  if (settled_) return;
  const int way = next();
  // A rejected time still uses up its way's turn.
  if (runs_ > 0 && std::isfinite(seconds) && seconds >= 0.0) {
    double& least = least_[static_cast<size_t>(way)];
    least = std::min(least, seconds);
  }
  ++runs_;
  // With 3 ways and 3 trials, the tenth record settles it.
  if (runs_ > ways_ * trials_) {
    // Ties, or no usable times, go to the lowest index.
    chosen_ = static_cast<int>(std::min_element(least_.begin(), least_.end()) - least_.begin());
    settled_ = true;
  }
}
