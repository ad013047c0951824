// Data-out sources: memory blocks and files read with pread, chunk by chunk.
#include "camera/ptp/data_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ptp {

bool BytesDataOut::read(uint64_t offset, uint8_t* dst, size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n) std::memcpy(dst, bytes_.data() + offset, n);
  return true;
}

DataOut bytesDataOut(std::vector<uint8_t> bytes) { return std::make_shared<const BytesDataOut>(std::move(bytes)); }

FileDataOut::~FileDataOut() { ::close(fd_); }

std::shared_ptr<const FileDataOut> FileDataOut::open(const std::string& path, std::string& why) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "it is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_size == 0) {
    why = "the file is empty";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxDataOutPayload) {
    why = "the file is larger than 4 GiB - 13 bytes, the most one transfer can announce";
  } else {
    // Reads block as usual from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::shared_ptr<const FileDataOut>(new FileDataOut(fd, static_cast<uint64_t>(st.st_size)));
  }
  ::close(fd);
  return nullptr;
}

bool FileDataOut::read(uint64_t offset, uint8_t* dst, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  while (n > 0) {
    const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // a read error, or the file was cut short meanwhile
    dst += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace ptp
