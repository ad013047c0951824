// Linux side of the scratch file: memfd_create, named through /proc/self/fd.
#include "mp4/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace MP4 {

MemoryFile::MemoryFile() {
  const int fd = ::memfd_create("omnira-edit", MFD_CLOEXEC);
  if (fd < 0) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Without /proc the file cannot be opened by path; say so here rather than through a failed open.
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    ::close(fd);
    return;
  }
  descriptor_ = fd;
  path_ = std::wstring(path.begin(), path.end());
}

MemoryFile::~MemoryFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace MP4
