// A batch: several sources stitched into one output folder, each under the name a single run gives it
// (R0010001.MOV -> DIR/R0010001.MP4). What the command line asks for, the list of movies with their
// outputs, and what is left to do: an output that exists finished (named only after its metadata step,
// and written by this program) is skipped unless -y is given.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

struct BatchRequest {
  std::string outdir;                 // -outdir:DIR
  std::vector<std::string> lists;     // -list:FILE ("-": standard input), in order
  int jobs = 1;                       // -jobs:N
  std::string progress;               // -progress:FILE ("-": standard output)
  bool pending = false;               // -pending: print what is left, stitch nothing
  bool replace = false;               // -y: finished outputs are made again
  std::vector<std::string> options;   // every other option, given to each movie's run as it stands
  std::vector<std::string> sources;   // the file names of the command line, then those of the lists
};

enum class BatchResult { Pending, Skipped, Done, Failed, Interrupted };

struct BatchMovie {
  std::string source;  // as given
  std::string output;  // DIR/NAME
  BatchResult result = BatchResult::Pending;
  double seconds = 0;
  long long bytes = -1;  // the output's size; -1 when there is none
  std::string reason;    // why it failed (one line)
};

inline constexpr int kMaxBatchJobs = 64;
// The longest line a list may hold (the longest path the system opens).
inline constexpr size_t kMaxListLine = 4096;

// True when the arguments ask for a batch (-outdir:, or one of the options that only a batch takes).
bool isBatchArguments(const std::vector<std::string>& arguments);

// Reads the batch options, the other options and the file names; false with `error` (one line) when
// the command line cannot be a batch. The lists are not read here.
bool parseBatchArguments(const std::vector<std::string>& arguments, BatchRequest& request, std::string& error);

// The sources of a list: one per line, a carriage return before the line end dropped, empty lines
// skipped. False with `error` when the text holds a NUL byte or a line longer than kMaxListLine.
bool readSourceList(std::istream& in, std::vector<std::string>& sources, std::string& error);

// DIR/NAME for `source`: the file part of the name a single run would give the source's output.
std::string batchOutput(const std::string& outdir, const std::string& source);

// The movies of the request with their outputs; false with `error` when two sources would give the
// same output, or an output would be another source of the batch (nothing may be stitched then).
bool planBatch(const BatchRequest& request, std::vector<BatchMovie>& movies, std::string& error);

// Marks the movies whose outputs exist finished as skipped (with their sizes), unless -y was given.
void markFinished(std::vector<BatchMovie>& movies, bool replace);

// A source as a single run's argument: a relative name that begins with "-" would be read as an option.
std::string sourceArgument(const std::string& source);
