// POSIX implementation of the scoped file handle.
#include "gltk/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gltk/console.h"
#include "gltk/wchar.h"

namespace GLTK {

namespace {

// open_w_over's mode: 'w' without the truncation, reported as 'w'.
constexpr char kOverwrite = 'W';

std::wstring errorText(int error) { return wchar::mbs2wcs(std::strerror(error)); }

// Returns 0 for a failed open, matching the handle's closed mark. Mode 'a' has neither O_CREAT nor
// O_APPEND: a missing file fails, and writing starts at byte 0 unless the caller seeks.
int openDescriptor(const std::wstring& path, char mode) {
  const std::string name = wchar::wcs2mbs(path);
  int fd;
  switch (mode) {
    case 'a': fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC); break;
    case 'w': fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); break;
    case kOverwrite: fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); break;
    default: fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC); break;
  }
  // Asking for 3 or higher also keeps the file off descriptors 1 and 2, where standard output and
  // error belong.
  if (fd == 0) {
    // Descriptor 0 is our "not open" mark; a process started with standard input closed gets 0
    // for its first file, so move it out of the way.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd < 0 ? 0 : fd;
}

}  // namespace

FileIO::FileIO(const std::wstring& path, char mode) : path_(path), mode_(mode) {
  descriptor_ = openDescriptor(path_, mode_);
  if (descriptor_ == 0)
    Console::out(L"open(%ls, '%c') failed.\n", path_.c_str(), static_cast<int>(mode_ == kOverwrite ? 'w' : mode_));
}

// position_ is pointed at the owner's counter rather than at ownPosition_, and owns_ is false so
// that destroying the view leaves the descriptor open.
FileIO::FileIO(Share, const FileIO& owner)
    : descriptor_(owner.descriptor_), owns_(false), path_(owner.path_), mode_(owner.mode_),
      position_(owner.position_) {}

FileIO::~FileIO() {
  if (owns_ && descriptor_ > 0) ::close(descriptor_);
}

// Taken from fstat, so the read position does not move; an empty file and a failure both give 0.
uint64_t FileIO::length() const {
  struct stat st {};
  if (!isOpen() || ::fstat(descriptor_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int64_t FileIO::read(void* bytes, uint64_t count) {
  if (!isOpen()) return -1;
  auto* p = static_cast<unsigned char*>(bytes);
  uint64_t done = 0;
  while (done < count) {
    // One system call may move fewer bytes than asked, so the loop goes on until the count is met.
    // Pieces stop at 1 GiB: a 2.5 GiB request asks for 1, 1 and 0.5 GiB when each call is filled.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
    const ssize_t n = ::read(descriptor_, p + done, chunk);
    // A signal arrived before any byte moved; the same piece is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    // Bytes already delivered are reported rather than the error, since the position has advanced
    // by them; -1 means nothing was transferred.
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    *position_ += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t FileIO::write(const void* bytes, uint64_t count) {
  if (!isOpen()) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint64_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
    const ssize_t n = ::write(descriptor_, p + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    // As in read, an error after some progress shows up as a short count, so callers have to
    // compare the result with what they asked for.
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    *position_ += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool FileIO::seek_set(uint64_t offset) {
  if (!isOpen()) return false;
  // An offset above INT64_MAX would turn negative as off_t, so it is refused without calling
  // lseek. errno is not set on that path, which is why EINVAL is supplied below.
  const off_t result = offset > static_cast<uint64_t>(INT64_MAX)
                           ? static_cast<off_t>(-1)
                           : ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET);
  if (result < 0) {
    const int error = offset > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno;
    Console::out(L"seek_set(%lld) failed - %ls(%d)\n", static_cast<long long>(offset), errorText(error).c_str(),
                 error);
    return false;
  }
  *position_ = static_cast<uint64_t>(result);
  return true;
}

bool FileIO::seek_cur(int64_t delta) {
  if (!isOpen()) return false;
  const off_t result = ::lseek(descriptor_, static_cast<off_t>(delta), SEEK_CUR);
  if (result < 0) {
    // Saved before the message is built, because the calls that build and print it may change
    // errno.
    const int error = errno;
    Console::out(L"seek_cur(%lld) failed - %ls(%d)\n", static_cast<long long>(delta), errorText(error).c_str(),
                 error);
    return false;
  }
  *position_ = static_cast<uint64_t>(result);
  return true;
}

// Both handles work from their current positions. A count of 150000 goes through as 65536, 65536
// and 18928 bytes.
uint64_t FileIO::copyTo(FileIO& destination, uint64_t count) {
  constexpr uint64_t kPiece = 65536;
  std::vector<unsigned char> buffer(kPiece);
  uint64_t total = 0;
  while (total < count) {
    const uint64_t want = std::min(kPiece, count - total);
    const int64_t got = read(buffer.data(), want);
    if (got <= 0) break;
    const int64_t put = destination.write(buffer.data(), static_cast<uint64_t>(got));
    if (put > 0) total += static_cast<uint64_t>(put);
    // After a short write the source has already moved past bytes that never reached the
    // destination, so continuing would leave a gap.
    if (put != got) break;
  }
  return total;
}

// The handle closes when this function returns, also when the action throws. The result only tells
// whether the file opened; an action has to report its own failures by other means.
bool FileIO::open(const std::wstring& path, const Action& action) {
  FileIO file(path, 'r');
  if (!file.isOpen()) return false;
  action(file);
  return true;
}

bool FileIO::open_w(const std::wstring& path, const Action& action) {
  FileIO file(path, 'w');
  if (!file.isOpen()) return false;
  action(file);
  return true;
}

bool FileIO::open_w_over(const std::wstring& path, const Action& action) {
  FileIO file(path, kOverwrite);
  if (!file.isOpen()) return false;
  action(file);
  // Only a regular file has a length to cut; /dev/null or a pipe takes the bytes as they come.
  struct stat status{};
  if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  // The final position decides the new length: if 600 bytes are written over a 1000-byte file, the
  // last 400 go. An action that seeks back before returning would therefore have its tail cut off.
  if (::ftruncate(file.descriptor(), static_cast<off_t>(file.position())) != 0) {
    const int error = errno;
    Console::out(L"ftruncate(%ls) failed - %ls(%d)\n", path.c_str(), errorText(error).c_str(), error);
    return false;
  }
  return true;
}

bool FileIO::open_a(const std::wstring& path, const Action& action) {
  FileIO file(path, 'a');
  if (!file.isOpen()) return false;
  action(file);
  return true;
}

// Tests by opening for reading, so a file without read permission counts as absent, and a negative
// answer also prints the failed-open line.
bool FileIO::exist(const std::wstring& path) {
  return open(path, [](FileIO&) {});
}

// An existing target is replaced in one step; a move to another file system fails. Nothing is
// printed on failure.
bool FileIO::rename(const std::wstring& from, const std::wstring& to) {
  return ::rename(wchar::wcs2mbs(from).c_str(), wchar::wcs2mbs(to).c_str()) == 0;
}

bool FileIO::unlink(const std::wstring& path) { return ::unlink(wchar::wcs2mbs(path).c_str()) == 0; }

}  // namespace GLTK
