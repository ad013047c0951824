/*
 * Turns the command line into a list of movies with outputs, and finds conflicts between them
 * before anything is stitched. parseBatchArguments sorts the arguments into a request,
 * readSourceList supplies further names, planBatch pairs each source with its output, and
 * markFinished then takes out the ones already made. The steps that can fail return false with a
 * one-line error and may leave their result partly filled, so a caller must not use it then.
 */
#include "stitcher/driver/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "gltk/wchar.h"
#include "stitcher/driver/option.h"
#include "stitcher/engine/own_movie.h"

namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The path compared: absolute and without "." and ".." (the files need not exist).
std::string comparable(const std::string& path) {
  // Works on the text alone, so symbolic links are not followed. In /work, "out/../a.MP4" becomes
  // "/work/a.MP4". If the current folder cannot be found, the path is compared as given.
  std::error_code failed;
  fs::path absolute = fs::absolute(path, failed);
  if (failed) absolute = path;
  return absolute.lexically_normal().string();
}

}  // namespace

// -progress: and -y are not in the test: by themselves they do not make a batch.
bool isBatchArguments(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
    return startsWith(a, "-outdir:") || startsWith(a, "-list:") || startsWith(a, "-jobs:") || a == "-pending";
  });
}

// Starts from a fresh request. A repeated -outdir:, -jobs: or -progress: replaces the earlier one,
// while -list: adds up.
bool parseBatchArguments(const std::vector<std::string>& arguments, BatchRequest& request, std::string& error) {
  request = BatchRequest{};
  for (const std::string& a : arguments) {
    if (startsWith(a, "-outdir:")) {
      request.outdir = a.substr(8);
      if (request.outdir.empty()) {
        error = "option -outdir: needs a folder.";
        return false;
      }
    } else if (startsWith(a, "-list:")) {
      request.lists.push_back(a.substr(6));
      if (request.lists.back().empty()) {
        error = "option -list: needs a file name, or - for standard input.";
        return false;
      }
    } else if (startsWith(a, "-jobs:")) {
      const std::string text = a.substr(6);
      int jobs = 0;
      // The number must fill the whole text: "4x" stops before its end, "+4" is not accepted by
      // from_chars, and a value too large for an int reports a problem.
      const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), jobs);
      if (text.empty() || problem != std::errc() || end != text.data() + text.size() || jobs < 1 ||
          jobs > kMaxBatchJobs) {
        error = "option -jobs: needs a number of movies from 1 to " + std::to_string(kMaxBatchJobs) + ", not \"" +
                text + "\".";
        return false;
      }
      request.jobs = jobs;
    } else if (startsWith(a, "-progress:")) {
      request.progress = a.substr(10);
      if (request.progress.empty()) {
        error = "option -progress: needs a file name, or - for standard output.";
        return false;
      }
    } else if (a == "-pending") {
      request.pending = true;
    } else if (!a.empty() && a[0] == '-') {
      // -y has two uses: it makes markFinished skip nothing, and as an ordinary option it is also
      // passed on to each movie's run.
      if (a == "-y") request.replace = true;
      request.options.push_back(a);
    } else {
      // An empty argument lands here too; planBatch refuses it later.
      request.sources.push_back(a);
    }
  }
  // Reached with, for example, "-jobs:4 a.MOV": the command line is a batch but has no folder to
  // write to.
  if (request.outdir.empty()) {
    error = "options -list:, -jobs: and -pending belong to a batch: name its output folder with -outdir:DIR.";
    return false;
  }
  // The first reading takes standard input to its end, so a second would find nothing.
  if (std::count(request.lists.begin(), request.lists.end(), "-") > 1) {
    error = "standard input can be read as a list once: -list:- was given twice.";
    return false;
  }
  return true;
}

bool readSourceList(std::istream& in, std::vector<std::string>& sources, std::string& error) {
  // Read a byte at a time up to the line end, so that a "list" without line ends (/dev/zero, a movie)
  // is refused at its first long line instead of filling the memory.
  std::string line;
  // Reads from the stream's buffer directly, one byte per call without the stream's own checks. A
  // stream without a buffer counts as empty.
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer != nullptr ? buffer->sbumpc() : std::char_traits<char>::eof();
    // The end of the input also ends a line, so a last name without a line end is kept.
    if (c == std::char_traits<char>::eof() || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) sources.push_back(line);
      line.clear();
      if (c == std::char_traits<char>::eof()) return true;
      continue;
    }
    if (c == '\0') {
      error = "the list holds a NUL byte: it is not a list of file names.";
      return false;
    }
    line.push_back(static_cast<char>(c));
    // Checked after each byte, so the line in memory never grows past kMaxListLine + 1 bytes. A
    // carriage return counts towards the limit.
    if (line.size() > kMaxListLine) {
      error = "the list has a line longer than " + std::to_string(kMaxListLine) + " bytes: it is not a list of file names.";
      return false;
    }
  }
}

// The source's folder is dropped: a/X.MOV and b/X.MOV get the same output, which planBatch
// refuses.
std::string batchOutput(const std::string& outdir, const std::string& source) {
  const std::string name = fs::path(source).filename().string();
  const std::string output = GLTK::wchar::wcs2mbs(Option::defaultOutput(GLTK::wchar::mbs2wcs(name)));
  return (fs::path(outdir) / output).string();
}

bool planBatch(const BatchRequest& request, std::vector<BatchMovie>& movies, std::string& error) {
  movies.clear();
  std::map<std::string, size_t> byOutput;
  std::map<std::string, size_t> bySource;
  for (const std::string& source : request.sources) {
    // "clips/" has no file part. An empty source is caught by the first test, so back() is not
    // called on an empty string.
    if (fs::path(source).filename().empty() || source.back() == '/') {
      error = "the source " + source + " names a folder, not a movie: nothing was stitched.";
      return false;
    }
    BatchMovie movie;
    movie.source = source;
    movie.output = batchOutput(request.outdir, source);
    // The value is the index this movie will have once it is pushed below. On a clash emplace
    // keeps the first entry, which names the other source in the error.
    const auto [at, added] = byOutput.emplace(comparable(movie.output), movies.size());
    if (!added) {
      error = "the sources " + movies[at->second].source + " and " + source + " would both be stitched to " +
              movie.output + ": nothing was stitched.";
      return false;
    }
    bySource.emplace(comparable(source), movies.size());
    movies.push_back(movie);
  }
  // A second pass, because an output may match a source that comes later in the list.
  for (const BatchMovie& movie : movies) {
    if (const auto same = bySource.find(comparable(movie.output)); same != bySource.end()) {
      error = "the output of " + movie.source + ", " + movie.output + ", is a source of the batch: nothing was stitched.";
      return false;
    }
  }
  return true;
}

void markFinished(std::vector<BatchMovie>& movies, bool replace) {
  for (BatchMovie& movie : movies) {
    struct stat info{};
    // A missing output, or one that is not a regular file, leaves the movie pending.
    if (::stat(movie.output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A regular file that isPanofuseMovie does not recognise is not taken as finished, so its
    // movie is still run.
    if (!replace && isPanofuseMovie(movie.output)) {
      movie.result = BatchResult::Skipped;
      movie.bytes = static_cast<long long>(info.st_size);
    }
  }
}

// "-a.MOV" becomes "./-a.MOV", the same file. An absolute path begins with "/" and is not changed.
std::string sourceArgument(const std::string& source) {
  return !source.empty() && source[0] == '-' ? "./" + source : source;
}
