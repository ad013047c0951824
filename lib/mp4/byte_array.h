// The growable byte buffer in which new boxes and parameter sets are assembled before they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class ByteArray {
public:
  ByteArray() = default;
  ByteArray(const void* bytes, uint64_t count) { append(bytes, count); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint64_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t& operator[](uint64_t i) { return bytes_[static_cast<size_t>(i)]; }
  uint8_t operator[](uint64_t i) const { return bytes_[static_cast<size_t>(i)]; }

  // Frees the memory, not only the contents.
  void clear() { std::vector<uint8_t>().swap(bytes_); }
  void resize(uint64_t count) { bytes_.resize(static_cast<size_t>(count)); }

  void append(const void* bytes, uint64_t count);
  void append(std::string_view text) { append(text.data(), text.size()); }
  void append(const ByteArray& other) { append(other.data(), other.size()); }
  // Big-endian numbers, as every box field is stored.
  void append8(uint8_t value) { bytes_.push_back(value); }
  void append16(uint16_t value);
  void append32(uint32_t value);
  void append64(uint64_t value);

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

private:
  std::vector<uint8_t> bytes_;
};
