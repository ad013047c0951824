#include "stitcher/engine/partial_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gltk/console.h"
#include "gltk/output_target.h"
#include "gltk/wchar.h"

namespace fs = std::filesystem;

namespace {

fs::path folderOf(const std::string& output) {
  const fs::path folder = fs::path(output).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The decimal number at the start of `text` up to `end`, or -1.
long leadingNumber(const std::string& text, char end, size_t& length) {
  size_t n = 0;
  while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n >= text.size() || text[n] != end) return -1;
  length = n + 1;
  return std::stol(text.substr(0, n));
}

// The process id in a hidden name of `name`'s, or -1 when the entry is no file of ours:
// ".~<pid>~<name>", or the metadata edit's ".~.~<pid>~<name>.<pid>-<n>.part" made from it.
long ownerOf(const std::string& entry, const std::string& name) {
  std::string rest;
  bool edit = false;
  if (entry.rfind(".~.~", 0) == 0) {
    rest = entry.substr(4);
    edit = true;
  } else if (entry.rfind(".~", 0) == 0) {
    rest = entry.substr(2);
  } else {
    return -1;
  }
  size_t used = 0;
  const long pid = leadingNumber(rest, '~', used);
  if (pid < 0) return -1;
  rest = rest.substr(used);
  if (!edit) return rest == name ? pid : -1;
  if (rest.size() <= name.size() + 1 || rest.compare(0, name.size(), name) != 0 || rest[name.size()] != '.') return -1;
  rest = rest.substr(name.size() + 1);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || rest.size() < 5 || rest.compare(rest.size() - 5, 5, ".part") != 0) return -1;
  return pid;
}

// Nobody holds the file locked (a live run holds its hidden movie locked).
bool unlocked(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

std::string PartialOutput::partialName(const std::string& output, long pid) {
  const fs::path path(output);
  return (path.parent_path() / (".~" + std::to_string(pid) + "~" + path.filename().string())).string();
}

int PartialOutput::removeStale(const std::string& output) {
  const std::string name = fs::path(output).filename().string();
  int removed = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folderOf(output), error)) {
    const std::string entryName = entry.path().filename().string();
    const long pid = ownerOf(entryName, name);
    if (pid < 0 || pid == static_cast<long>(::getpid()) || !GLTK::processIsGone(pid)) continue;
    if (!entry.is_regular_file(error) || entry.is_symlink(error) || !unlocked(entry.path())) continue;
    if (fs::remove(entry.path(), error)) {
      // Standard error: the viewer reads standard output.
      std::fprintf(stderr, "removed %s, left by an earlier run that was ended.\n", entry.path().c_str());
      ++removed;
    }
  }
  return removed;
}

PartialOutput::PartialOutput(const std::string& output) : output_(output) {
  partial_ = partialName(output, static_cast<long>(::getpid()));
  // A file of this name is our own process's, from an earlier run in it: replaced.
  ::unlink(partial_.c_str());
  lock_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (lock_ < 0) {
    GLTK::Console::out(L"cannot create %ls (%s).\n", GLTK::wchar::mbs2wcs(partial_).c_str(), std::strerror(errno));
    return;
  }
  ::flock(lock_, LOCK_EX | LOCK_NB);
}

PartialOutput::~PartialOutput() {
  if (lock_ >= 0) ::close(lock_);
  if (lock_ >= 0 && !committed_ && !kept_) ::unlink(partial_.c_str());
}

bool PartialOutput::commit() {
  // The movie's bytes reach the disk before its final name does.
  const int fd = ::open(partial_.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(partial_.c_str(), output_.c_str()) != 0) {
    GLTK::Console::out(L"cannot rename the finished movie to %ls (%s).\n", GLTK::wchar::mbs2wcs(output_).c_str(),
                       std::strerror(errno));
    return false;
  }
  committed_ = true;
  const int folder = ::open(folderOf(output_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}
