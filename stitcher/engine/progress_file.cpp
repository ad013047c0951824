#include "stitcher/engine/progress_file.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "gltk/json_text.h"

namespace ProgressFile {
namespace {

using GLTK::jsonString;

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(250);

struct State {
  std::mutex mutex;
  int fd = -1;
  std::string movie;
  std::string output;
  unsigned frames = 0;
  std::string lastState;
  int lastFrame = 0;
  double lastWhole = 0;
  Clock::time_point lastLine;
  bool finished = false;
  bool startOnNewLine = false;  // standard output, shared with the run's texts
};

State& state() {
  static State s;
  return s;
}

// Writes one whole line; a reader that went away ends the reporting, not the run.
void writeLine(State& s, const std::string& line) {
  if (s.fd == STDOUT_FILENO) {
    // Standard output also carries the run's texts when it is no terminal, some of them redrawn with
    // carriage returns and no line end: each JSON line starts on a line of its own there, and goes
    // through stdio whole, as those texts do, so that the two never split each other.
    const std::string text = s.startOnNewLine ? "\n" + line : line;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) s.fd = -1;
    return;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(s.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.fd = -1;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string number(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string line(const State& s, const std::string& stateName, int frame, double whole, double fps, double left) {
  std::string out = "{\"movie\":" + jsonString(s.movie) + ",\"output\":" + jsonString(s.output) +
                    ",\"state\":" + jsonString(stateName) + ",\"frame\":" + std::to_string(frame) +
                    ",\"frames\":" + std::to_string(s.frames) + ",\"percent\":" + number(whole * 100.0, 1) +
                    ",\"fps\":" + (fps >= 0 ? number(fps, 2) : "null") +
                    ",\"seconds_left\":" + (left >= 0 ? number(left, 1) : "null");
  return out;
}

}  // namespace

void start(int fd, const std::string& movie, const std::string& output) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fd = fd;
  s.startOnNewLine = fd == STDOUT_FILENO && ::isatty(STDOUT_FILENO) != 1;
  s.movie = movie;
  s.output = output;
  s.frames = 0;
  s.lastState.clear();
  s.lastFrame = 0;
  s.lastWhole = 0;
  s.finished = false;
  writeLine(s, line(s, "starting", 0, 0.0, -1, -1) + "}\n");
  s.lastState = "starting";
  s.lastLine = Clock::now();
}

bool active() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fd >= 0 && !s.finished;
}

void setFrames(unsigned frames) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.frames = frames;
}

void report(const char* stateName, int frame, double whole, double fps, double secondsLeft) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0 || s.finished) return;
  const Clock::time_point now = Clock::now();
  if (stateName == s.lastState && now - s.lastLine < kInterval) return;
  writeLine(s, line(s, stateName, frame, whole, fps, secondsLeft) + "}\n");
  s.lastState = stateName;
  s.lastFrame = frame;
  s.lastWhole = whole;
  s.lastLine = now;
}

void finish(int status) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0 || s.finished) return;
  s.finished = true;
  if (status == 0) {
    const int frame = s.frames > 0 ? static_cast<int>(s.frames) : s.lastFrame;
    writeLine(s, line(s, "done", frame, 1.0, -1, 0) + "}\n");
  } else {
    writeLine(s, line(s, "failed", s.lastFrame, s.lastWhole, -1, -1) + ",\"status\":" + std::to_string(status) + "}\n");
  }
}

}  // namespace ProgressFile
