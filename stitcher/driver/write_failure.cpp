#include "stitcher/driver/write_failure.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "gltk/wchar.h"

namespace {

// Below this much room a movie's next write (a chunk of frames, the movie box) cannot succeed.
constexpr uint64_t kFullDisk = uint64_t{4} << 20;
// A file this close to the limit had its next write refused by it.
constexpr uint64_t kNearLimit = uint64_t{1} << 20;

}  // namespace

std::wstring writeFailure(const std::wstring& name, uint64_t fileSize, uint64_t freeBytes, uint64_t sizeLimit) {
  if (sizeLimit != UINT64_MAX && fileSize + kNearLimit >= sizeLimit) {
    return L"writing " + name + L" stopped at the file-size limit of " + std::to_wstring(sizeLimit) +
           L" bytes (ulimit -f).\n";
  }
  if (freeBytes != UINT64_MAX && freeBytes < kFullDisk) {
    return L"writing " + name + L" stopped: the disk that holds it is full.\n";
  }
  return {};
}

std::wstring writeFailure(const std::string& path, const std::wstring& shown) {
  struct stat info{};
  const uint64_t size = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  uint64_t freeBytes = UINT64_MAX;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs disk{};
  if (::statvfs(folder.c_str(), &disk) == 0) freeBytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  uint64_t limit = UINT64_MAX;
  struct rlimit fileLimit{};
  if (::getrlimit(RLIMIT_FSIZE, &fileLimit) == 0 && fileLimit.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<uint64_t>(fileLimit.rlim_cur);
  }
  return writeFailure(shown, size, freeBytes, limit);
}
