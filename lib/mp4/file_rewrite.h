// The file-level pieces of an edit that rewrites a movie: a hidden temporary file next to the target that
// replaces it in one rename (or disappears), a streaming copy of byte ranges, the free-space check and the
// durable flush. A rewrite killed at any moment leaves the old movie or the new one, never a mix, and the
// temporary file left behind by a killed run has a hidden name that no program takes for a movie.
#pragma once

#include <cstdint>
#include <string>

#include "gltk/file_io.h"

namespace MP4 {

// Where a rewrite stands, for tests that stop a run at a chosen point. The hook is empty in the programs.
// The last three belong to the edit that rebuilds the file's last box at its end instead: the new box's
// bytes after its header are on the disk; its header too (the old box still comes first); the old box
// has become a free box.
enum class RewriteStage {
  BeforeCopy,
  DuringCopy,
  AfterCopy,
  BetweenFixes,
  BeforeRename,
  AfterRename,
  AppendedBody,
  AppendedHeader,
  RetiredOldBox
};
using RewriteHook = void (*)(RewriteStage);
void setRewriteHook(RewriteHook hook);
void rewriteReached(RewriteStage stage);

class TemporaryFile {
public:
  // Creates a new, empty, hidden file in the directory of target (".~<name>.<pid>-<unique>.part");
  // isOpen() tells whether that worked. The file is removed on destruction unless commit() moved it.
  // Files of that naming left by a process that is gone (killed mid-rewrite) are removed first.
  explicit TemporaryFile(const std::wstring& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }
  // Gives the file the permission bits of another one (the movie it replaces).
  void copyPermissionsFrom(const std::wstring& original) const;
  // Flushes the file to the disk, renames it over the target and flushes the directory entry.
  bool commit();

private:
  std::wstring target_;
  std::wstring path_;
  bool committed_ = false;
  int slot_ = -1;  // where removeTemporaryFiles finds the path
};

// Removes every temporary file of a rewrite that is under way in this process. Safe in a signal handler.
void removeTemporaryFiles();
// Handlers for SIGINT, SIGTERM and SIGHUP that remove those files and then end the process by the same
// signal, as it would have ended without them. For programs with no handlers of their own.
void removeTemporaryFilesOnSignals();

// The file a rewrite of path replaces: through symbolic links, the file they lead to (the links keep
// pointing at the edited movie). False, with the reason, when a rewrite must not replace it: a file
// with other hard links (a rename would part them) or no regular file.
bool rewriteTarget(const std::wstring& path, std::wstring& target, std::wstring& reason);

// Copies count bytes from src at offset to dst's position, advancing dst. Streams through the kernel
// (copy_file_range) or a bounded buffer; holes of a sparse source stay holes. False on a short copy.
bool copyRange(GLTK::FileIO& src, uint64_t offset, uint64_t count, GLTK::FileIO& dst);
// Sets the file's length (a copy that ends in a hole extends the file here).
bool setLength(GLTK::FileIO& file, uint64_t length);
// Flushes the file's data to the disk.
bool flush(GLTK::FileIO& file);

// Bytes the file occupies on the disk (a sparse file less than its length).
uint64_t allocatedBytes(const std::wstring& path);
// Free bytes for an unprivileged writer in the directory that holds path; UINT64_MAX when unknown.
uint64_t freeBytesNear(const std::wstring& path);

}  // namespace MP4
