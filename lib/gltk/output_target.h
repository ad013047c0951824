// The one decision every program makes before it writes an output file: what is at that path now, and
// whether it may be replaced. A folder, device, FIFO or socket is never replaced by a regular file; a
// file the run reads is never its output, however it is named (hard links, symbolic links, "./");
// an existing regular file is replaced only when the program recognises it as its own output or the
// user said so. Outputs are written through symbolic links: the link stays, the file it names is
// replaced.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace GLTK {

struct OutputRules {
  // What the output is called in messages ("output", "result file").
  std::string what = "output";
  // Any existing regular file may be replaced (the user asked for it, or the program's outputs are
  // scratch files by nature).
  bool replaceAnyFile = false;
  // An existing regular file that this program wrote and may replace without being asked.
  std::function<bool(const std::string& path)> writtenByThisProgram;
  // A character device (a terminal, /dev/null) is written into as a stream, never replaced. Only for
  // outputs that are plain text written front to back; a movie needs a file it can seek in.
  bool streamIntoCharacterDevice = false;
  // The hint a refused existing file gets: how the user asks for it to be replaced anyway.
  std::string replaceHint;
  // Files the run reads, each with the words that name it ("the source movie"): the output is none.
  struct Input {
    std::string path;
    std::string name;
  };
  std::vector<Input> inputs;
};

struct OutputDecision {
  // The file to write: the given path through any symbolic links.
  std::string path;
  // Something is there now (a regular file that may be replaced, when there is no refusal).
  bool exists = false;
  // A character device to write into as it is (streamIntoCharacterDevice): no temporary file, no rename.
  bool stream = false;
  // Why the output may not be written there (one line, no line end); empty when it may.
  std::string refusal;

  bool allowed() const { return refusal.empty(); }
};

// Decides whether `path` may be written as an output under `rules`. It only looks: nothing is opened
// for writing, and a FIFO is never opened at all.
OutputDecision decideOutput(const std::string& path, const OutputRules& rules);

// The file a path names, through any symbolic links (it need not exist); a loop of links is returned
// as it stands (opening it then fails and says so).
std::string throughLinks(const std::string& path);

// True when no process with this id exists any more (from this process's view of the system).
bool processIsGone(long pid);

}  // namespace GLTK
