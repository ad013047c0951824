// Where a box's payload lies in its file and how much of it the file really holds. Camera boxes are
// read by offset long after the tree was parsed, and a box may claim more than a cut-off file holds:
// every reader of a payload asks here instead of working the clamp out again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GLTK {
class FileIO;
}

namespace MP4 {

class BOX;

struct PayloadSpan {
  uint64_t start = 0;      // file offset of the first payload byte
  uint64_t claimed = 0;    // payload bytes the header claims (0 for a box no longer than its header)
  uint64_t available = 0;  // of those, the bytes the file holds

  bool whole() const { return available == claimed; }
};

PayloadSpan payloadSpan(const BOX& box, uint64_t fileLength);

// At most `cap` bytes of the payload, as far as the file holds it; positioned reads through `file`.
// Empty when nothing could be read.
std::vector<uint8_t> readPayload(GLTK::FileIO& file, const BOX& box, uint64_t cap);

}  // namespace MP4
