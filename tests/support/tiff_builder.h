// Assembles TIFF structures (EXIF, maker notes, DNG) in memory: a header with any byte order, IFDs in
// creation order, typed entries whose out-of-line data is placed after their IFD, and pointers between
// IFDs that are resolved when the bytes are built. Every offset counts from the first byte built (the
// byte-order mark, or the first IFD's prefix for headerless structures such as a bare maker note).
// Entries are kept in the order they were added, so unsorted and duplicated tags can be built too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace testsupport {

namespace tiff {
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;
inline constexpr uint16_t kUndefined = 7;
inline constexpr uint16_t kSRational = 10;
}  // namespace tiff

class TiffBuilder {
public:
  using Ifd = size_t;

  // withHeader false: no 8-byte TIFF header; the first IFD starts at offset 0.
  explicit TiffBuilder(ByteOrder order, bool withHeader = true);

  // A new IFD; prefix bytes stand before its entry count (a maker note's signature) and pointers to
  // the IFD point at the prefix. The first IFD made is the one the header points to.
  Ifd addIfd(const Bytes& prefix = {});

  // An entry with this exact value field (a number written in the file's byte order).
  void entry(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
  // An entry whose value field holds these 4 bytes as they are.
  void entryRaw(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const std::array<uint8_t, 4>& field);
  // SHORT values stored inside the value field (1 or 2 of them), first value first.
  void shorts(Ifd ifd, uint16_t tag, std::vector<uint16_t> values);
  void longValue(Ifd ifd, uint16_t tag, uint32_t value);
  // ASCII with its terminating zero; placed out of line when longer than 4 bytes.
  void ascii(Ifd ifd, uint16_t tag, std::string_view text);
  // Any type whose values are these bytes (already in the file's byte order), out of line when > 4.
  void data(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& bytes);
  void undefined(Ifd ifd, uint16_t tag, const Bytes& bytes);
  void rationals(Ifd ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values);
  void srationals(Ifd ifd, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>>& values);
  // An entry whose value is the offset of another IFD. count 0 means the byte size of that IFD's block
  // (what a MakerNote entry of type UNDEFINED carries).
  void pointer(Ifd ifd, uint16_t tag, Ifd target, uint16_t type = tiff::kLong, uint32_t count = 1);
  // An entry whose values are the offsets of several IFDs (SubIFDs), out of line; count 0 means the
  // number of targets.
  void pointers(Ifd ifd, uint16_t tag, const std::vector<Ifd>& targets, uint16_t type = tiff::kLong,
                uint32_t count = 0);
  // Like data(), but the value field holds the offset of the bytes plus `skew` (to point past them).
  void dataAt(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& bytes, int64_t skew);

  // Spoilers for malformed structures.
  void setByteOrderMark(uint16_t mark) { mark_ = mark; }
  void setMagic(uint16_t magic) { magic_ = magic; }
  void setIfd0Offset(uint32_t offset) { ifd0Offset_ = offset; }
  void setEntryCount(Ifd ifd, uint16_t count) { ifds_.at(ifd).countOverride = count; }

  ByteOrder order() const { return order_; }
  // Offset of an IFD's block (its prefix) in the built bytes.
  uint32_t offsetOf(Ifd ifd) const;
  // Offset of an IFD's entry count.
  uint32_t countOffsetOf(Ifd ifd) const { return offsetOf(ifd) + static_cast<uint32_t>(ifds_.at(ifd).prefix.size()); }
  Bytes build() const;

  // A number's bytes in this builder's order.
  Bytes u16(uint16_t v) const;
  Bytes u32(uint32_t v) const;

private:
  struct Entry {
    enum class Kind { Value, Raw, Data, Pointer, Pointers };
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    Kind kind = Kind::Value;
    uint32_t value = 0;
    std::array<uint8_t, 4> raw{};
    Bytes data;
    int64_t skew = 0;
    Ifd target = 0;
    std::vector<Ifd> targets;
  };
  struct Block {
    Bytes prefix;
    std::vector<Entry> entries;
    std::optional<uint16_t> countOverride;
  };
  static Entry makeEntry(uint16_t tag, uint16_t type, uint32_t count, Entry::Kind kind);
  uint32_t blockSize(const Block& block) const;
  std::vector<uint32_t> layout() const;

  ByteOrder order_;
  bool withHeader_;
  std::optional<uint16_t> mark_;
  uint16_t magic_ = 42;
  std::optional<uint32_t> ifd0Offset_;
  std::vector<Block> ifds_;
};

}  // namespace testsupport
