// Appending to the byte buffer.
#include "mp4/byte_array.h"

// Appends raw bytes and big-endian numbers, where each width writes its high half before its low
// half.
void ByteArray::append(const void* bytes, uint64_t count) {
  // An empty source may come with a null pointer, so it goes no further.
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), p, p + count);
}

void ByteArray::append16(uint16_t value) {
  append8(static_cast<uint8_t>(value >> 8));
  append8(static_cast<uint8_t>(value));
}

void ByteArray::append32(uint32_t value) {
  append16(static_cast<uint16_t>(value >> 16));
  append16(static_cast<uint16_t>(value));
}

void ByteArray::append64(uint64_t value) {
  append32(static_cast<uint32_t>(value >> 32));
  append32(static_cast<uint32_t>(value));
}
