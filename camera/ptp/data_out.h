// The bytes of a data-out phase: a small block built in memory (settings, object information) or a
// file sent as it is read (a plug-in package, a firmware image), so that an image of any size costs
// one transfer buffer and never a copy in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ptp {

class DataOutSource {
public:
  virtual ~DataOutSource() = default;
  virtual uint64_t size() const = 0;
  // Copies `n` bytes from `offset` into `dst`; false when they cannot be read.
  virtual bool read(uint64_t offset, uint8_t* dst, size_t n) const = 0;
};

// Shared, so the controller and the transfer in flight hold the same bytes.
using DataOut = std::shared_ptr<const DataOutSource>;

class BytesDataOut final : public DataOutSource {
public:
  explicit BytesDataOut(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, uint8_t* dst, size_t n) const override;

private:
  std::vector<uint8_t> bytes_;
};

DataOut bytesDataOut(std::vector<uint8_t> bytes);

// Largest payload a data container can announce: its length field is 32 bits and counts the
// 12-byte header.
constexpr uint64_t kMaxDataOutPayload = 0xFFFFFFFFull - 12;

// An open regular file, read in place as the transfer goes.
class FileDataOut final : public DataOutSource {
public:
  ~FileDataOut() override;
  FileDataOut(const FileDataOut&) = delete;
  FileDataOut& operator=(const FileDataOut&) = delete;

  // Opens `path` to be sent whole. Refuses (with the reason in `why`) anything but a readable,
  // non-empty regular file of at most kMaxDataOutPayload bytes. A FIFO or device is refused
  // without blocking and without reading from it.
  static std::shared_ptr<const FileDataOut> open(const std::string& path, std::string& why);

  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint8_t* dst, size_t n) const override;

private:
  FileDataOut(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

}  // namespace ptp
