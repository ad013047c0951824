// The fuzz targets that read whole movie files: the input bytes become a file in memory (memfd) that the
// code under test opens by path like a real movie, and the programs' console lines go to /dev/null so
// that libFuzzer's own report (standard error) stays readable.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class MemoryMovie {
public:
  // Called once from LLVMFuzzerInitialize.
  static MemoryMovie& instance() {
    static MemoryMovie movie;
    return movie;
  }

  // Replaces the file's contents with the input; false when that failed (skip the input).
  bool assign(const uint8_t* data, size_t size) const {
    if (::ftruncate(descriptor_, 0) != 0) return false;
    return size == 0 || ::pwrite(descriptor_, data, size, 0) == static_cast<ssize_t>(size);
  }
  const std::wstring& path() const { return path_; }

private:
  MemoryMovie() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    descriptor_ = ::memfd_create("movie", 0);
    path_ = L"/proc/self/fd/" + std::to_wstring(descriptor_);
  }

  int descriptor_ = -1;
  std::wstring path_;
};
