// The progress of a run for a person at a terminal: one line on standard error (stage, percentage of
// the whole run, frames per second, time left), redrawn a few times a second. Standard output keeps
// its "processing frame" lines for the programs that read them (on a terminal they are left out, so
// the two never fight over the line); when standard error is no terminal nothing is drawn at all.
// Safe to update from the render and the seam pre-pass threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

class ProgressDisplay {
public:
  enum class Stage { SeamPrePass, Stitch, Metadata };

  // Draws only when `enabled` (by default: standard error is a terminal).
  ProgressDisplay();
  explicit ProgressDisplay(bool enabled);
  ~ProgressDisplay();  // clears the line
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool enabled() const { return enabled_; }
  // `fraction` of `stage` done after `frames` frames of it. A stage is left for a later one only:
  // the seam pre-pass's reports are dropped once the stitch has begun, so the counter never jumps back.
  void update(Stage stage, double fraction, int frames);

  // The text of one line ("stitch  45%  12.3 fps  0:15 left"), `fraction` of the whole run; `fps` or
  // `secondsLeft` below 0: unknown.
  static std::string text(Stage stage, double fraction, double fps, double secondsLeft);
  // The share of the whole run done when `fraction` of `stage` is.
  static double wholeRun(Stage stage, double fraction);

private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::mutex mutex_;
  Stage stage_ = Stage::SeamPrePass;
  Clock::time_point runStart_;
  Clock::time_point stageStart_;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
};
