/*
 * Turns progress reports given per stage into one percentage for the whole run, shown as a line on
 * standard error that is redrawn in place and also passed to the progress file when that is
 * active. Each update that gets past the early checks takes the mutex, maps the stage's fraction
 * to its share of the run, and derives frame rate and time left from two clocks, one for the stage
 * and one for the run. Stages only move forward.
 */
#include "stitcher/engine/progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stitcher/engine/progress_file.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Each stage as the terminal's line shows it and as the progress file's "state" names it.
struct StageNames {
  const char* shown;
  const char* state;
};

StageNames namesOf(ProgressDisplay::Stage stage) {
  switch (stage) {
    case ProgressDisplay::Stage::SeamPrePass: return {"seam pre-pass", "seam pre-pass"};
    case ProgressDisplay::Stage::Stitch: return {"stitch", "stitching"};
    case ProgressDisplay::Stage::Metadata: return {"finishing", "finishing"};
  }
  return {"", ""};
}

// A write may take only part of the text, so the rest is retried; on an error it is dropped.
void writeAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ProgressDisplay::ProgressDisplay() : ProgressDisplay(::isatty(STDERR_FILENO) == 1) {}

// Members are initialised in declaration order, so runStart_ must be declared before stageStart_.
ProgressDisplay::ProgressDisplay(bool enabled) : enabled_(enabled), runStart_(Clock::now()), stageStart_(runStart_) {}

ProgressDisplay::~ProgressDisplay() {
  if (enabled_ && drawn_) writeAll("\r\033[K");
}

// A stitch that is half done gives 0.02 + 0.95 × 0.5 = 0.495, which text() truncates to 49%.
double ProgressDisplay::wholeRun(Stage stage, double fraction) {
  const double f = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  // The seam pre-pass is shown only until the first frame is drawn (it then runs beside the stitch);
  // finishing the metadata takes a few seconds at the end.
  switch (stage) {
    case Stage::SeamPrePass: return 0.02 * f;
    case Stage::Stitch: return 0.02 + 0.95 * f;
    case Stage::Metadata: return 0.97 + 0.03 * f;
  }
  return f;
}

std::string ProgressDisplay::text(Stage stage, double fraction, double fps, double secondsLeft) {
  char buffer[128];
  const double percent = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * 100.0;
  int n = std::snprintf(buffer, sizeof buffer, "%s %3d%%", namesOf(stage).shown, static_cast<int>(percent));
  if (fps >= 0 && std::isfinite(fps)) {
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), "  %.1f fps", fps);
  }
  // The upper bound, 100 hours, also keeps the rounded value well inside an int.
  if (secondsLeft >= 0 && std::isfinite(secondsLeft) && secondsLeft < 360000) {
    const int left = static_cast<int>(std::lround(secondsLeft));
    std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), "  %d:%02d left", left / 60, left % 60);
  }
  return buffer;
}

void ProgressDisplay::update(Stage stage, double fraction, int frames) {
  const bool toFile = ProgressFile::active();
  if (!enabled_ && !toFile) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A late report from an earlier stage is dropped, so the percentage cannot fall back to that
  // stage's range.
  if (stage < stage_) return;
  const Clock::time_point now = Clock::now();
  const bool newStage = stage != stage_;
  if (newStage) {
    stage_ = stage;
    stageStart_ = now;
  } else if (!toFile && drawn_ && now - lastDraw_ < kRedrawInterval) {
    return;
  }
  const double inStage = std::chrono::duration<double>(now - stageStart_).count();
  const double fps = inStage > 0.2 && frames > 0 ? frames / inStage : -1.0;
  // Time left from the whole run's pace, not the stage's: the percentage never starts again.
  const double whole = wholeRun(stage, fraction);
  const double elapsed = std::chrono::duration<double>(now - runStart_).count();
  // With 30 s elapsed at 0.25 of the run, 30 × 0.75 / 0.25 gives 90 s, shown as "1:30 left"; -1
  // leaves the field out.
  const double left = elapsed > 0.2 && whole > 0.01 ? elapsed * (1.0 - whole) / whole : -1.0;
  if (toFile) ProgressFile::report(namesOf(stage).state, frames, whole, fps, left);
  // Checked again because an active progress file skips the earlier limit.
  if (!enabled_ || (!newStage && drawn_ && now - lastDraw_ < kRedrawInterval)) return;
  writeAll("\r" + text(stage, whole, fps, left) + "\033[K");
  lastDraw_ = now;
  drawn_ = true;
}
