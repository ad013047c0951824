// A bounded read view on an open file: box parsers read big-endian fields through it, and a field that
// does not fit before the view's limit (or before the end of the file) reads as 0. This is the one
// place where lengths from the file meet file positions, so every check is overflow-safe here.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "gltk/file_io.h"

namespace MP4 {

class BinFile : public GLTK::FileIO {
public:
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
  // Most boxes one parse builds. Real movies have a few hundred; a hostile file made of nothing but
  // 8-byte headers would otherwise cost far more memory than its own size.
  static constexpr uint64_t kMaxBoxes = uint64_t{1} << 20;

  // Shares the handle's descriptor, path, mode and position; never closes the descriptor.
  explicit BinFile(GLTK::FileIO& file);

  uint64_t limit() const { return limit_; }
  void setLimit(uint64_t limit) { limit_ = limit; }
  // The file's length, read once per view.
  uint64_t fileLength();

  // True when width bytes lie between the position and the limit.
  bool fits(uint64_t width) const { return limit_ >= width && position() <= limit_ - width; }
  // Bytes readable from the position: before the limit and before the end of the file.
  uint64_t available();

  uint8_t read8();
  uint16_t read16();
  uint32_t read32();
  uint64_t read64();
  // Reads count bytes when they fit; otherwise reads nothing, zero-fills and returns false.
  bool readBytes(void* bytes, uint64_t count);
  // Reads up to count bytes, as many as are available, at most cap, appending them to out.
  uint64_t readUpTo(std::string& out, uint64_t count, uint64_t cap);
  // Reads whole entries of entrySize bytes, at most count of them and only those available.
  std::vector<uint8_t> readTable(uint64_t count, uint32_t entrySize);
  // Moves the position forward; false when the sum would leave the range of file offsets.
  bool skip(uint64_t count);

  // Boxes this parse may still create; the box reader counts down.
  uint64_t boxBudget = kMaxBoxes;

  // A child that runs past its parent is read to the outer limit, and the parent's siblings are read
  // again after it; a file that nests such records one after another would make every record double
  // the work of the ones before. A header is therefore read at most once per position and depth in one
  // parse: the second time, the list it belongs to ends there. The work of a parse then stays within
  // the file's length times the nesting depth.
  bool firstVisit(int32_t depth, uint64_t position);
  // Starts a new parse: every box budget back, nothing visited.
  void resetParse();

private:
  struct Place {
    int32_t depth;
    uint64_t position;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    size_t operator()(const Place& p) const {
      return std::hash<uint64_t>{}(p.position * 31 + static_cast<uint64_t>(static_cast<uint32_t>(p.depth)));
    }
  };
  std::unordered_set<Place, PlaceHash> visited_;

  uint64_t readBigEndian(unsigned width);

  uint64_t limit_ = kNoLimit;
  uint64_t length_ = 0;
  bool lengthKnown_ = false;
};

// Big-endian decoding of bytes already in memory.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

}  // namespace MP4
