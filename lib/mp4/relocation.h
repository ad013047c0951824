// Where the bytes of a file went in a rewrite: ranges of the old file and how far each moved. Chunk
// offsets and the spatial-data pointer are carried through it, so an offset is shifted by exactly the
// move of the bytes it points at, whichever box moved and wherever new bytes went in.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace MP4 {

struct Relocation {
  struct Range {
    uint64_t start;  // old file offsets [start, end)
    uint64_t end;
    int64_t delta;  // new offset = old offset + delta
  };
  std::vector<Range> moved;
  // The bytes the rewrite wrote anew, in the new file: tables found there are already right.
  uint64_t newStart = 0;
  uint64_t newEnd = 0;

  // Every offset moves by delta (an in-place shift).
  static Relocation shift(int64_t delta) {
    return {{{0, std::numeric_limits<uint64_t>::max(), delta}}, 0, 0};
  }
  // The new offset of an old one; false when its bytes did not survive the rewrite or the sum leaves
  // the range of file offsets.
  bool map(uint64_t old, uint64_t& out) const {
    for (const Range& r : moved) {
      if (old < r.start || old >= r.end) continue;
      if (r.delta < 0 && old < static_cast<uint64_t>(-r.delta)) return false;
      if (r.delta > 0 && old > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(r.delta)) return false;
      out = old + static_cast<uint64_t>(r.delta);
      return true;
    }
    return false;
  }
  bool isNew(uint64_t position) const { return position >= newStart && position < newEnd; }
};

}  // namespace MP4
