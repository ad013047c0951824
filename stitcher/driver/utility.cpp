/*
 * Looks up the running program's own path through procfs, and turns a lone kill argument into a
 * signal and an exit code.
 */
#include "stitcher/driver/utility.h"

#include <csignal>
#include <cwchar>
#include <sys/types.h>
#include <unistd.h>

namespace Utility {

std::string executablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts silently, so a result filling all 4096 bytes may be
  // truncated and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

bool kill(int argc, wchar_t** argv, int& exitCode) {
  static constexpr wchar_t kPrefix[] = L"-kill:";
  // The terminating null is left out, giving 6 characters to compare and then skip.
  constexpr size_t kPrefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return false;
  if (std::wcsncmp(argv[1], kPrefix, kPrefixLength) != 0) return false;

  const long long pid = std::wcstoll(argv[1] + kPrefixLength, nullptr, 10);
  // Ids past pid_t would wrap onto another process (or a process group); treat them as invalid.
  if (pid <= 0 || pid > static_cast<long long>(static_cast<pid_t>(~0u >> 1))) {
    exitCode = 1;
    return true;
  }
  exitCode = ::kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : 1;
  return true;
}

}  // namespace Utility
