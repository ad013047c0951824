/*
 * Builds the text a batch shows or writes, and picks values out of the progress lines of its runs;
 * printing is left to the callers. One group of functions is for people: the table, the terminal's
 * line and the log's line. The other makes single-line JSON objects for programs, without a line
 * end. Movie indexes come in counted from 0 and appear counted from 1.
 */
#include "stitcher/driver/batch_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gltk/json_text.h"

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Decimal megabytes: 12345678 bytes give "12.3 MB". A negative size means there is no file and
// gives "-".
std::string megabytes(long long bytes) { return bytes < 0 ? "-" : fixed(static_cast<double>(bytes) / 1e6, 1) + " MB"; }

// Longer text is returned whole, so a wide value pushes its row out instead of losing characters.
// The width is counted in bytes.
std::string padded(const std::string& text, size_t width, bool right = false) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Rounds to whole seconds before splitting, so 59.6 becomes 1:00 and not 0:60. 3725 gives 1:02:05;
// a negative or non-finite time gives 0:00.
std::string clock(double seconds) {
  const long whole = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// The last path component, which is what a person looks for in a short line.
std::string shortName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Counts {
  int done = 0, skipped = 0, failed = 0, interrupted = 0;
};

Counts count(const std::vector<BatchMovie>& movies) {
  Counts c;
  for (const BatchMovie& m : movies) {
    if (m.result == BatchResult::Done) ++c.done;
    if (m.result == BatchResult::Skipped) ++c.skipped;
    if (m.result == BatchResult::Failed) ++c.failed;
    // A movie still pending when the results are counted was not run, so it goes with the
    // interrupted ones.
    if (m.result == BatchResult::Interrupted || m.result == BatchResult::Pending) ++c.interrupted;
  }
  return c;
}

}  // namespace

const char* resultName(BatchResult result) {
  switch (result) {
    case BatchResult::Pending: return "pending";
    case BatchResult::Skipped: return "skipped";
    case BatchResult::Done: return "done";
    case BatchResult::Failed: return "failed";
    case BatchResult::Interrupted: return "interrupted";
  }
  // Reached only by a value outside the enumeration. With no default above, a compiler can warn
  // when a new result is not handled.
  return "";
}

std::string batchSummary(const std::vector<BatchMovie>& movies) {
  // The width of the heading "source", so the column is never narrower than its title. The 11
  // below is the length of "interrupted", the longest result name.
  size_t sourceWidth = 6;
  for (const BatchMovie& m : movies) sourceWidth = std::max(sourceWidth, m.source.size());
  std::string out = padded("source", sourceWidth) + "  " + padded("result", 11) + "  " + padded("seconds", 8, true) +
                    "  " + padded("size", 10, true) + "  reason\n";
  for (const BatchMovie& m : movies) {
    // An interrupted movie that never started has 0 seconds and shows "-"; one stopped midway
    // shows the time it took.
    const bool ran = m.result == BatchResult::Done || m.result == BatchResult::Failed ||
                     (m.result == BatchResult::Interrupted && m.seconds > 0);
    std::string row = padded(m.source, sourceWidth) + "  " + padded(resultName(m.result), 11) + "  " +
                      padded(ran ? fixed(m.seconds, 1) : "-", 8, true) + "  " + padded(megabytes(m.bytes), 10, true);
    if (!m.reason.empty()) row += "  " + m.reason;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
  }
  const Counts c = count(movies);
  out += std::to_string(movies.size()) + (movies.size() == 1 ? " movie: " : " movies: ") + std::to_string(c.done) +
         " done, " + std::to_string(c.skipped) + " skipped, " + std::to_string(c.failed) + " failed";
  if (c.interrupted > 0) out += ", " + std::to_string(c.interrupted) + " interrupted";
  return out + "\n";
}

// Puts the counts first, then the running movies, then the time left, so a narrow terminal loses
// the end of the line first. A width of 0 means no limit.
std::string batchProgressLine(int finished, int toRun, const std::vector<RunningShare>& running,
                              double secondsLeft, size_t width) {
  std::string line = "batch " + std::to_string(finished) + "/" + std::to_string(toRun);
  for (const RunningShare& share : running) {
    // The conversion cuts off decimals, so 0.999 shows as 99% and 100% appears only for a full
    // share.
    line += "  " + shortName(share.source) + " " +
            std::to_string(static_cast<int>(std::clamp(share.fraction, 0.0, 1.0) * 100.0)) + "%";
  }
  if (secondsLeft >= 0 && std::isfinite(secondsLeft)) line += "  " + clock(secondsLeft) + " left";
  if (width > 0 && line.size() > width) line.resize(width);
  return line;
}

std::string batchLogLine(size_t index, size_t count, const BatchMovie& movie) {
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " + resultName(movie.result) +
                     " " + movie.source;
  switch (movie.result) {
    case BatchResult::Done: return line + " -> " + movie.output + " (" + fixed(movie.seconds, 1) + " s)";
    case BatchResult::Skipped: return line + ": " + movie.output + " is finished";
    // Failed, interrupted and pending movies have no output to announce, so the reason is given if
    // there is one.
    default: return movie.reason.empty() ? line : line + ": " + movie.reason;
  }
}

// Opens a new object and joins it to the old one without its brace: for index 2 of 8,
// {"percent":5} becomes {"index":3,"movies":8,"percent":5}. Anything that does not start with a
// brace gives an empty string, which the display does not write.
std::string batchRelayLine(const std::string& line, size_t index, size_t count) {
  if (line.empty() || line[0] != '{') return {};
  return "{\"index\":" + std::to_string(index + 1) + ",\"movies\":" + std::to_string(count) + "," + line.substr(1);
}

// The names and the reason go through jsonString, since a file name may hold quotes or
// backslashes. Only a done or skipped movie gets a percentage, and a missing file's size is null
// rather than -1.
std::string batchResultLine(const BatchMovie& movie, size_t index, size_t count) {
  const bool whole = movie.result == BatchResult::Done || movie.result == BatchResult::Skipped;
  std::string line = "{\"index\":" + std::to_string(index + 1) + ",\"movies\":" + std::to_string(count) +
                     ",\"movie\":" + GLTK::jsonString(movie.source) +
                     ",\"output\":" + GLTK::jsonString(movie.output) + ",\"state\":\"" +
                     resultName(movie.result) + "\"";
  if (whole) line += ",\"percent\":100.0";
  line += ",\"seconds\":" + fixed(movie.seconds, 1) + ",\"bytes\":" + (movie.bytes < 0 ? "null" : std::to_string(movie.bytes));
  if (!movie.reason.empty()) line += ",\"reason\":" + GLTK::jsonString(movie.reason);
  return line + "}";
}

// Carries the state "end" and no index, which tells it apart from the line of a movie.
std::string batchEndLine(const std::vector<BatchMovie>& movies) {
  const Counts c = count(movies);
  return "{\"state\":\"end\",\"movies\":" + std::to_string(movies.size()) + ",\"done\":" + std::to_string(c.done) +
         ",\"skipped\":" + std::to_string(c.skipped) + ",\"failed\":" + std::to_string(c.failed) +
         ",\"interrupted\":" + std::to_string(c.interrupted) + "}";
}

// A text search for the first such key, not a JSON parser. The 10 is the key's length with its
// quotes and colon; strtod itself skips spaces after it. A value that is not a number, such as
// null, gives -1.
double progressPercent(const std::string& line) {
  const size_t at = line.find("\"percent\":");
  if (at == std::string::npos) return -1;
  const char* start = line.c_str() + at + 10;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  return end == start || !std::isfinite(value) ? -1 : value;
}

// Takes what stands between the quotes without undoing escapes. A value with no closing quote
// gives an empty string.
std::string progressState(const std::string& line) {
  const size_t at = line.find("\"state\":\"");
  if (at == std::string::npos) return {};
  const size_t begin = at + 9;
  const size_t end = line.find('"', begin);
  return end == std::string::npos ? std::string() : line.substr(begin, end - begin);
}
