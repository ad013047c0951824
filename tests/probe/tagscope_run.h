// Runs the Tagscope program as the viewer does (arguments, optional standard input) and takes its
// answer apart: the exit status, the printed text, the "result: " lines as JSON objects (key order
// kept), and how long it took.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace probetest {

struct TagscopeRun {
  int status = -1;  // -1: did not start, was killed or timed out
  std::string out;
  std::chrono::duration<double> elapsed{0};
  double cpuSeconds = 0;  // user + system time of the program
  // Answered within a second of processor time, and not hung: a shared, loaded test machine makes
  // wall-clock limits of one second flaky, so the wall clock only catches a program that waits.
  bool prompt() const { return cpuSeconds < 1.0 && elapsed.count() < 5.0; }
  // Every line beginning with "result: ", in order.
  std::vector<std::string> resultLines() const;
  // The only result line as JSON; fails the test when there is not exactly one or it does not parse.
  nlohmann::ordered_json result() const;
};

TagscopeRun runTagscope(const std::vector<std::string>& arguments, const std::string& input = {},
                        std::chrono::seconds timeout = std::chrono::seconds(60), const std::string& directory = {});

// `exiftool -s -s -s -n -TAG path`, the value without its line feed.
std::string exiftool(const std::string& tag, const std::string& path);

// The usage text the program prints on a failure.
std::string usageText();

}  // namespace probetest
