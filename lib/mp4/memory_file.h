// An anonymous file in memory that the editor uses as scratch space: it is opened by path like any
// other file (through /proc), takes no room on the movie's disk, and disappears when closed. Its holes
// take no memory, so a box can be assembled at the file offset it will have in a movie of any length.
#pragma once

#include <string>

namespace MP4 {

class MemoryFile {
public:
  // isOpen() tells whether the system could give one (and open it by path).
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  const std::wstring& path() const { return path_; }

private:
  int descriptor_ = -1;
  std::wstring path_;
};

}  // namespace MP4
