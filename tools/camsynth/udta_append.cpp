// In-place growth of "moov.udta" at the end of a movie.
#include "tools/camsynth/udta_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace camsynth {
namespace {

// Sole owner of a descriptor, closing it on every return path. Copying is deleted because two
// owners would close the same number twice; a negative value from a failed open is held but never
// closed.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// pread may deliver fewer bytes than asked, so it loops until `count` is used up. Reaching the end
// of the file early counts as failure, just like an error.
bool readAt(int fd, uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n, offset += static_cast<uint64_t>(n), count -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAt(int fd, uint64_t offset, const uint8_t* p, size_t count) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n, offset += static_cast<uint64_t>(n), count -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t bigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// `size` includes the header. `start` is relative to whatever the caller is walking: the file for
// top-level boxes, the moov buffer for its children.
struct BoxHeader {
  uint64_t start = 0, size = 0;
  unsigned headerSize = 8;
  uint8_t type[4]{};
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
  uint64_t end() const { return start + size; }
};

// Header of a box whose first `available` bytes are at `bytes`, with `remaining` bytes left before
// the end of its parent (or of the file); empty when the header does not fit or its size is
// impossible. Size 0 means "to the end".
std::optional<BoxHeader> parseHeader(const uint8_t* bytes, uint64_t available, uint64_t start, uint64_t remaining) {
  if (available < 8 || remaining < 8) return std::nullopt;
  BoxHeader h;
  h.start = start;
  h.size = bigEndian(bytes, 4);
  std::memcpy(h.type, bytes + 4, 4);
  if (h.size == 1) {
    // A 32-bit size of 1 means the real size is in the 8 bytes after the type, so 16 header bytes
    // have to be present.
    if (available < 16 || remaining < 16) return std::nullopt;
    h.size = bigEndian(bytes + 8, 8);
    h.headerSize = 16;
  } else if (h.size == 0) {
    h.size = remaining;
  }
  // This check keeps the walks below sound: an accepted box is at least 8 bytes long, so each step
  // advances, and it never reaches past its parent.
  if (h.size < h.headerSize || h.size > remaining) return std::nullopt;
  return h;
}

// In a 16-byte header only the 64-bit field changes; the leading 32-bit field keeps the 1 that
// announces it.
void putSize(std::vector<uint8_t>& out, size_t at, uint64_t size, unsigned headerSize) {
  if (headerSize == 16) {
    for (int i = 0; i < 8; ++i) out[at + 8 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  } else {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
}

// Reads errno, so it has to be called straight after the failing system call.
std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool appendUdtaBoxes(const std::string& path, const std::vector<UdtaBox>& boxes, std::string& error) {
  if (boxes.empty()) return true;  // nothing to add: the movie stays exactly as the writer left it
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (file.get() < 0) {
    error = systemError("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    error = systemError("cannot stat", path);
    return false;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);

  // Walk the top level reading headers only, to find the last box.
  std::optional<BoxHeader> moov;
  bool moovIsLast = false;
  for (uint64_t at = 0; at < length;) {
    uint8_t head[16] = {};
    // The last box may be shorter than 16 bytes, so no more than what is left is requested;
    // otherwise readAt() would fail on a valid 8-byte box.
    const uint64_t available = length - at < 16 ? length - at : 16;
    if (!readAt(file.get(), at, head, available)) {
      error = systemError("cannot read", path);
      return false;
    }
    const auto h = parseHeader(head, available, at, length - at);
    if (!h) {
      error = path + ": not an MP4 file (bad box at offset " + std::to_string(at) + ")";
      return false;
    }
    // Reassigned for every box, so after the loop it describes the last one, while `moov` keeps
    // the latest moov found.
    moovIsLast = h->is("moov");
    if (moovIsLast) moov = h;
    at += h->size;
  }
  if (!moov) {
    error = path + ": no moov box";
    return false;
  }
  if (!moovIsLast) {
    error = path + ": moov is not the last box; its boxes cannot grow without moving media data";
    return false;
  }

  // Only moov is loaded into memory; the media data before it is neither read nor rewritten.
  std::vector<uint8_t> old(moov->size);
  if (!readAt(file.get(), moov->start, old.data(), old.size())) {
    error = systemError("cannot read", path);
    return false;
  }
  std::vector<uint8_t> added;
  for (const UdtaBox& b : boxes) {
    const auto bytes = b.bytes();
    added.insert(added.end(), bytes.begin(), bytes.end());
  }

  // Rebuild moov: its header, its children with udta grown (or a new udta last).
  std::vector<uint8_t> grown(old.begin(), old.begin() + moov->headerSize);
  bool haveUdta = false;
  for (uint64_t at = moov->headerSize; at < old.size();) {
    // Offsets here count from the start of moov, which is why the error message adds moov->start.
    auto child = parseHeader(old.data() + at, old.size() - at, at, old.size() - at);
    if (!child) {
      error = path + ": damaged moov (bad child box at offset " + std::to_string(moov->start + at) + ")";
      return false;
    }
    const size_t childAt = grown.size();
    grown.insert(grown.end(), old.begin() + static_cast<ptrdiff_t>(child->start),
                 old.begin() + static_cast<ptrdiff_t>(child->end()));
    // Only the first udta grows; any further one is copied unchanged. The new boxes go right
    // behind its existing content, so a udta of 100 bytes with 40 added gets size 140.
    if (child->is("udta") && !haveUdta) {
      haveUdta = true;
      grown.insert(grown.end(), added.begin(), added.end());
      // An 8-byte header has only 32 bits for the size; one with a 64-bit size field is exempt.
      if (child->headerSize == 8 && child->size + added.size() > 0xFFFFFFFFull) {
        error = path + ": udta would exceed 4 GiB";
        return false;
      }
      putSize(grown, childAt, child->size + added.size(), child->headerSize);
    }
    at = child->end();
  }
  if (!haveUdta) {
    // The new box's size counts its own 8-byte header: 40 bytes of boxes give 48.
    const uint64_t udtaSize = 8 + added.size();
    const uint8_t header[8] = {static_cast<uint8_t>(udtaSize >> 24), static_cast<uint8_t>(udtaSize >> 16),
                               static_cast<uint8_t>(udtaSize >> 8), static_cast<uint8_t>(udtaSize), 'u', 'd', 't', 'a'};
    grown.insert(grown.end(), header, header + 8);
    grown.insert(grown.end(), added.begin(), added.end());
  }
  if (moov->headerSize == 8 && grown.size() > 0xFFFFFFFFull) {
    error = path + ": moov would exceed 4 GiB";
    return false;
  }
  // Up to this point only memory has changed, so each earlier error return leaves the file as it
  // was.
  putSize(grown, 0, grown.size(), moov->headerSize);

  // The new moov starts at the old offset and is at least as long, so it covers the old one
  // completely. The file is then cut to end exactly with it, and success is reported only after
  // fsync.
  if (!writeAt(file.get(), moov->start, grown.data(), grown.size()) ||
      ::ftruncate(file.get(), static_cast<off_t>(moov->start + grown.size())) != 0 || ::fsync(file.get()) != 0) {
    error = systemError("cannot write", path);
    return false;
  }
  return true;
}

}  // namespace camsynth
