// POSIX side of a rewrite: unique hidden temporary files, kernel-side copies that keep holes, durable
// renames, and the free-space figures the editor checks before it starts.
#include "mp4/file_rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "gltk/wchar.h"

namespace MP4 {

namespace {

std::atomic<RewriteHook> hook{nullptr};

std::string narrow(const std::wstring& path) { return GLTK::wchar::wcs2mbs(path); }

std::filesystem::path directoryOf(const std::wstring& path) {
  const std::filesystem::path parent = std::filesystem::path(narrow(path)).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The pieces the copy hands to the kernel (and the buffer of the fallback): large enough that the
// system calls cost nothing next to the disk, small enough to keep the memory of a rewrite flat.
constexpr uint64_t kPiece = uint64_t{8} << 20;
constexpr uint64_t kBuffer = uint64_t{1} << 20;

// Copies [in, in + count) to out through a buffer, with explicit offsets.
bool copyBuffered(int from, uint64_t in, int to, uint64_t out, uint64_t count) {
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min(kBuffer, count)));
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count));
    const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(in));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::pwrite(to, buffer.data() + put, static_cast<size_t>(got - put), static_cast<off_t>(out));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += n;
      out += static_cast<uint64_t>(n);
    }
    in += static_cast<uint64_t>(got);
    count -= static_cast<uint64_t>(got);
    rewriteReached(RewriteStage::DuringCopy);
  }
  return true;
}

// Copies one stretch of data: in the kernel where the file systems allow it, else through the buffer.
bool copyData(int from, uint64_t in, int to, uint64_t out, uint64_t count) {
  while (count > 0) {
    auto inOffset = static_cast<loff_t>(in);
    auto outOffset = static_cast<loff_t>(out);
    const ssize_t n = ::copy_file_range(from, &inOffset, to, &outOffset,
                                        static_cast<size_t>(std::min(kPiece, count)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Not supported between these files (or the source ended early, which the buffer reports).
      return copyBuffered(from, in, to, out, count);
    }
    in += static_cast<uint64_t>(n);
    out += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
    rewriteReached(RewriteStage::DuringCopy);
  }
  return true;
}

// The temporary files of this process, for removal from a signal handler: fixed slots, no allocation.
constexpr size_t kSlots = 8;
constexpr size_t kPathBytes = 4096;
struct Slot {
  std::atomic<bool> used{false};
  char path[kPathBytes];
};
Slot slots[kSlots];
std::atomic_flag claiming[kSlots] = {};

int registerTemporary(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    if (slots[i].used.load() || claiming[i].test_and_set()) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot < 0) return;
  slots[slot].used.store(false);
  claiming[slot].clear();
}

void removeOnSignal(int signal) {
  removeTemporaryFiles();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Removes the hidden files of earlier rewrites of target whose process has ended.
void removeStaleTemporaries(const std::filesystem::path& directory, const std::string& name) {
  const std::string prefix = ".~" + name + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= prefix.size() + 5 || file.compare(0, prefix.size(), prefix) != 0 || !file.ends_with(".part")) {
      continue;
    }
    // ".~<name>.<pid>-<unique>.part"
    const std::string unique = file.substr(prefix.size(), file.size() - prefix.size() - 5);
    const size_t dash = unique.find('-');
    if (dash == 0 || dash == std::string::npos || unique.find_first_not_of("0123456789-") != std::string::npos ||
        dash > 9) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(unique.substr(0, dash)));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(entry.path().c_str());
  }
}

}  // namespace

void removeTemporaryFiles() {
  for (Slot& slot : slots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
}

void removeTemporaryFilesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = removeOnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

bool rewriteTarget(const std::wstring& path, std::wstring& target, std::wstring& reason) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(narrow(path), error);
  if (error) {
    reason = GLTK::wchar::mbs2wcs(error.message());
    return false;
  }
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = L"it is no regular file";
    return false;
  }
  if (st.st_nlink > 1) {
    reason = L"it has " + std::to_wstring(st.st_nlink) + L" hard links, which a rewrite would part";
    return false;
  }
  target = GLTK::wchar::mbs2wcs(resolved.string());
  return true;
}

void setRewriteHook(RewriteHook h) { hook.store(h); }

void rewriteReached(RewriteStage stage) {
  if (RewriteHook h = hook.load(std::memory_order_relaxed)) h(stage);
}

TemporaryFile::TemporaryFile(const std::wstring& target) : target_(target) {
  const std::filesystem::path directory = directoryOf(target);
  const std::string name = std::filesystem::path(narrow(target)).filename().string();
  removeStaleTemporaries(directory, name);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
    const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
    const std::filesystem::path candidate = directory / (".~" + name + "." + unique + ".part");
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      path_ = GLTK::wchar::mbs2wcs(candidate.string());
      slot_ = registerTemporary(candidate.string());
    } else if (errno != EEXIST) {
      break;
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty() && !committed_) ::unlink(narrow(path_).c_str());
  releaseTemporary(slot_);
}

void TemporaryFile::copyPermissionsFrom(const std::wstring& original) const {
  struct stat st {};
  if (::stat(narrow(original).c_str(), &st) == 0) ::chmod(narrow(path_).c_str(), st.st_mode & 07777);
}

bool TemporaryFile::commit() {
  const std::string from = narrow(path_);
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return false;
  rewriteReached(RewriteStage::BeforeRename);
  if (::rename(from.c_str(), narrow(target_).c_str()) != 0) return false;
  committed_ = true;
  releaseTemporary(slot_);
  slot_ = -1;
  // The rename itself reaches the disk with the directory.
  const int directory = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  rewriteReached(RewriteStage::AfterRename);
  return true;
}

bool copyRange(GLTK::FileIO& src, uint64_t offset, uint64_t count, GLTK::FileIO& dst) {
  if (!src.isOpen() || !dst.isOpen()) return false;
  const uint64_t out = dst.position();
  if (count > static_cast<uint64_t>(INT64_MAX) - offset || count > static_cast<uint64_t>(INT64_MAX) - out) return false;
  const int from = src.descriptor();
  const int to = dst.descriptor();
  for (uint64_t done = 0; done < count;) {
    const uint64_t at = offset + done;
    // Skip the source's holes: the destination keeps them as holes.
    off_t data = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) data = static_cast<off_t>(at);  // no hole support: all data
      else break;                                         // only a hole (or the end) is left
    }
    const uint64_t dataStart = static_cast<uint64_t>(data);
    if (dataStart >= offset + count) break;
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    const uint64_t holeStart = hole < 0 ? offset + count : std::min<uint64_t>(static_cast<uint64_t>(hole), offset + count);
    if (holeStart <= dataStart) return false;
    if (!copyData(from, dataStart, to, out + (dataStart - offset), holeStart - dataStart)) return false;
    done = holeStart - offset;
  }
  // A stretch that ended in a hole still counts: the file's length covers it.
  struct stat st {};
  if (::fstat(to, &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) < out + count && !setLength(dst, out + count)) return false;
  return dst.seek_set(out + count);
}

bool setLength(GLTK::FileIO& file, uint64_t length) {
  return file.isOpen() && length <= static_cast<uint64_t>(INT64_MAX) &&
         ::ftruncate(file.descriptor(), static_cast<off_t>(length)) == 0;
}

bool flush(GLTK::FileIO& file) { return file.isOpen() && ::fsync(file.descriptor()) == 0; }

uint64_t allocatedBytes(const std::wstring& path) {
  struct stat st {};
  if (::stat(narrow(path).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

uint64_t freeBytesNear(const std::wstring& path) {
  struct statvfs vfs {};
  if (::statvfs(directoryOf(path).c_str(), &vfs) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace MP4
