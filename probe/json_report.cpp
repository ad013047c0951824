// Tagscope's "--json" mode for scripts: one bare JSON object per file on standard output, nothing
// else there. What the report prints along the way goes to standard error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gltk/json_text.h"
#include "gltk/wchar.h"
#include "probe/meta_reader.h"
#include "probe/tagscope_exit.h"

namespace {


// write() may take only part of the text, so the rest is offered again until all of it is out.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Standard output of the program goes to a memory file while one report runs; the report's lines are
// read back from it.
class CapturedOutput {
public:
  // Keeps a second descriptor for the real output, since begin() replaces descriptor 1. It is -1
  // when dup fails, so ok() must be asked before begin().
  CapturedOutput() : saved_(::dup(STDOUT_FILENO)) {}
  ~CapturedOutput() {
    // Flushed before the descriptor is switched back, so text still buffered for the memory file
    // does not land among the JSON objects.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  // A copy would close the same saved descriptor twice.
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  bool ok() const { return saved_ >= 0; }
  // Where the JSON objects go.
  int realOutput() const { return saved_; }

  bool begin() {
    // Text printed earlier must reach the old target before the switch. Each call makes a new
    // memory file, so no report sees the lines of the one before.
    std::fflush(stdout);
    const int file = ::memfd_create("tagscope-report", MFD_CLOEXEC);
    if (file < 0) return false;
    const bool redirected = ::dup2(file, STDOUT_FILENO) >= 0;
    ::close(file);
    return redirected;
  }
  std::string end() {
    std::fflush(stdout);
    std::string text;
    // Writing and reading share one file offset, which stands at the end after the report; without
    // the rewind nothing would be read.
    if (::lseek(STDOUT_FILENO, 0, SEEK_SET) == 0) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(STDOUT_FILENO, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    }
    ::dup2(saved_, STDOUT_FILENO);
    return text;
  }

private:
  int saved_;
};

}  // namespace

int MetaReader::processJson(const std::vector<std::wstring>& arguments) {
  Request shared;
  std::vector<std::wstring> files;
  for (const std::wstring& a : arguments) {
    if (a == L"--json") continue;
    if (a.starts_with(L"-rdtd:")) shared.records.rdtd = a.substr(6);
    else if (a.starts_with(L"-rdtb:")) shared.records.rdtb = a.substr(6);
    else if (a.starts_with(L"-rdtc:")) shared.records.rdtc = a.substr(6);
    else if (a == L"-set1") shared.set1 = true;
    else if (a == L"-dump" || a == L"-h") {
      std::fprintf(stderr, "Tagscope: %s cannot be combined with --json.\n", GLTK::wchar::wcs2mbs(a).c_str());
      return kTagscopeRefused;
    } else {
      files.push_back(a);
    }
  }
  const bool records = !shared.records.rdtd.empty() || !shared.records.rdtb.empty() || !shared.records.rdtc.empty();
  // Record paths are shared by all requests, so with two movies the second would write over the
  // first one's records.
  if (files.empty() || (records && files.size() > 1)) {
    std::fputs(files.empty() ? "Tagscope: --json needs at least one file.\n"
                             : "Tagscope: -rdtd:, -rdtb: and -rdtc: take one file.\n",
               stderr);
    return kTagscopeRefused;
  }

  CapturedOutput output;
  if (!output.ok()) {
    std::fputs("Tagscope: standard output cannot be used.\n", stderr);
    return kTagscopeFailed;
  }
  bool allReported = true;
  for (const std::wstring& file : files) {
    Request request = shared;
    request.source = file;
    std::string printed;
    bool reported = false;
    // If the redirection fails, the report is not run and the file gets the general failure text
    // below.
    if (output.begin()) {
      reported = report(request);
      printed = output.end();
    }
    // The report line becomes the object; every other line was said on the way, for a person.
    std::string result, reason, chatter;
    size_t at = 0;
    while (at < printed.size()) {
      size_t eol = printed.find('\n', at);
      if (eol == std::string::npos) eol = printed.size();
      std::string line = printed.substr(at, eol - at);
      at = eol + 1;
      if (reported && result.empty() && line.starts_with("result: {")) {
        // Drops the 8 characters of "result: " and keeps the opening brace.
        result = line.substr(8);
        continue;
      }
      chatter += line + "\n";
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      // Each line that is not blank replaces the one before, so the last thing said becomes the
      // error text.
      if (!line.empty()) reason = line;
    }
    std::fwrite(chatter.data(), 1, chatter.size(), stderr);
    std::string object = "{\"file\":" + GLTK::jsonString(GLTK::wchar::wcs2mbs(file)) + ", ";
    if (reported && result.size() >= 2) {
      // Skips the brace, as object already opened one: {"status":"succeed"} becomes
      // {"file":"a.mp4", "status":"succeed"}.
      object += result.substr(1);
    } else {
      allReported = false;
      if (reason.empty()) reason = "cannot be read as a movie or a still";
      if (reason.back() == '.') reason.pop_back();
      object += "\"status\":\"failed\", \"error\":" + GLTK::jsonString(reason) + "}";
    }
    // When the output can no longer be written, the remaining files are not reported; the
    // destructor still restores standard output.
    if (!writeAll(output.realOutput(), object + "\n")) return kTagscopeFailed;
  }
  return allReported ? kTagscopeDone : kTagscopeFailed;
}
