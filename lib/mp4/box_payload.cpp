// The payload span of a box against the file's real length.
#include "mp4/box_payload.h"

#include <algorithm>

#include "gltk/file_io.h"
#include "mp4/box.h"

namespace MP4 {

// Clamps a box's payload to what the file holds: a 108-byte box at offset 0 of a 58-byte file
// claims 100 bytes and has 50 available.
PayloadSpan payloadSpan(const BOX& box, uint64_t fileLength) {
  PayloadSpan span;
  span.start = box.payloadStart();
  // Comparing first keeps the unsigned subtraction from wrapping.
  span.claimed = box.size() > box.headerSize() ? box.size() - box.headerSize() : 0;
  span.available = span.start < fileLength ? std::min(span.claimed, fileLength - span.start) : 0;
  return span;
}

std::vector<uint8_t> readPayload(GLTK::FileIO& file, const BOX& box, uint64_t cap) {
  if (!file.isOpen()) return {};
  const PayloadSpan span = payloadSpan(box, file.length());
  const uint64_t size = std::min(span.available, cap);
  if (size == 0 || !file.seek_set(span.start)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int64_t got = file.read(bytes.data(), size);
  // A short read keeps only the bytes that arrived; a failed one gives an empty result.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

}  // namespace MP4
