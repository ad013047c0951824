// A small TIFF directory writer: builds IFDs whose entries may point at further IFDs, lays them out
// one after another with each directory's out-of-line values right behind it, and writes offsets
// counted from a base (the TIFF header, or the start of a bare maker note).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsynth {

enum TiffType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10 };

class TiffIfd {
public:
  // Values are given as host numbers and written in the writer's byte order.
  TiffIfd& ascii(uint16_t tag, const std::string& text);  // NUL added; padded to 5 bytes at least
  TiffIfd& shorts(uint16_t tag, std::vector<uint16_t> values);
  TiffIfd& longs(uint16_t tag, std::vector<uint32_t> values);
  TiffIfd& rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values);
  TiffIfd& srationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> values);
  TiffIfd& undefined(uint16_t tag, std::vector<uint8_t> bytes);
  // A LONG entry holding the offset of `child`, which is laid out after this directory.
  TiffIfd& pointer(uint16_t tag, std::shared_ptr<TiffIfd> child);
  // An UNDEFINED entry whose bytes are `prefix` followed by `child` (a maker note: signature then
  // directory); the entry's value is the offset of the prefix.
  TiffIfd& blob(uint16_t tag, std::vector<uint8_t> prefix, std::shared_ptr<TiffIfd> child);

  // Appends this directory (and, after it, every directory it points to) to `out`, which holds the
  // bytes from `base` on; offsets are written relative to `base`.
  void write(std::vector<uint8_t>& out, size_t base, bool bigEndian) const;
  // Bytes write() appends for this directory and everything below it.
  size_t totalSize() const;

private:
  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> hostValues;  // element-wise host values, converted on writing
    unsigned elementSize = 1;
    std::shared_ptr<TiffIfd> child;
    std::vector<uint8_t> prefix;  // for blob entries
    bool isBlob = false;
  };
  Entry& add(uint16_t tag, uint16_t type, uint32_t count, unsigned elementSize);
  size_t ownSize() const;  // directory plus its out-of-line values
  std::vector<Entry> entries_;
};

// The 8-byte TIFF header ("MM" or "II", 42, IFD0 at offset 8).
std::vector<uint8_t> tiffHeader(bool bigEndian);

}  // namespace camsynth
