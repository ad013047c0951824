// The movie of a run while it is written and finished: a hidden file beside the output whose name holds
// the writing process's id (".~<pid>~<name>", same extension, so the container is chosen alike). It is
// renamed to the output's name once, when the movie and its metadata are complete; otherwise it is
// removed. A run ended by a signal it cannot catch leaves it behind: the next run that writes the same
// output removes such files once their process is gone.
#pragma once

#include <string>

class PartialOutput {
public:
  // `output` is the final path (through any links). Creates the hidden file and holds a lock on it
  // while this object lives; isOpen() says whether that worked.
  explicit PartialOutput(const std::string& output);
  ~PartialOutput();
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;

  bool isOpen() const { return lock_ >= 0; }
  const std::string& path() const { return partial_; }
  const std::string& output() const { return output_; }

  // Flushes the movie to the disk and renames it to the output's name. False (with a message) when
  // the rename fails; the hidden file is then removed with this object.
  bool commit();
  // Leaves the hidden file in place when this object ends (for a caller that renames it itself).
  void keep() { kept_ = true; }

  // The hidden name a process with this id writes `output` under.
  static std::string partialName(const std::string& output, long pid);
  // Removes the hidden files of `output` (this naming, and the metadata edits' temporary files made
  // from it) whose process is gone and that nobody holds locked. Returns how many were removed.
  static int removeStale(const std::string& output);

private:
  std::string output_;
  std::string partial_;
  int lock_ = -1;
  bool committed_ = false;
  bool kept_ = false;
};
