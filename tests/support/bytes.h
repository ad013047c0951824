// Byte vectors and the big/little-endian writers shared by the fixture builders.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Appends integers and text to a byte vector, high byte first unless told otherwise. The wider
// writers split a value into halves and pass them, with the byte order, to the next narrower
// writer, so the order of the halves and the order of the bytes must agree at every level.
enum class ByteOrder { Big, Little };

inline void put16(Bytes& out, uint16_t v, ByteOrder order = ByteOrder::Big) {
  if (order == ByteOrder::Big) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

inline void put32(Bytes& out, uint32_t v, ByteOrder order = ByteOrder::Big) {
  // 0x11223344 gives 11 22 33 44 in this branch and 44 33 22 11 in the other.
  if (order == ByteOrder::Big) {
    put16(out, static_cast<uint16_t>(v >> 16), order);
    put16(out, static_cast<uint16_t>(v), order);
  } else {
    put16(out, static_cast<uint16_t>(v), order);
    put16(out, static_cast<uint16_t>(v >> 16), order);
  }
}

inline void put64(Bytes& out, uint64_t v, ByteOrder order = ByteOrder::Big) {
  if (order == ByteOrder::Big) {
    put32(out, static_cast<uint32_t>(v >> 32), order);
    put32(out, static_cast<uint32_t>(v), order);
  } else {
    put32(out, static_cast<uint32_t>(v), order);
    put32(out, static_cast<uint32_t>(v >> 32), order);
  }
}

// Overwrites 4 bytes at `at`.
inline void poke32(Bytes& out, size_t at, uint32_t v, ByteOrder order = ByteOrder::Big) {
  Bytes tmp;
  put32(tmp, v, order);
  // at() throws std::out_of_range past the end, so this never grows the buffer.
  for (size_t i = 0; i < 4; ++i) out.at(at + i) = tmp[i];
}

// Copies the characters alone, with no length and no terminating zero.
inline void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace testsupport
