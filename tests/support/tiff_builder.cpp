// TIFF layout: header, then each IFD (prefix, count, entries, next-IFD link 0) followed by its
// out-of-line values, each padded to an even length.
#include "tests/support/tiff_builder.h"

#include <stdexcept>

namespace testsupport {

// Collects IFD entries in memory and turns them into bytes in one pass at the end. The adding
// methods only append Entry records to a Block in ifds_, so a pointer can name an IFD whose
// contents are still to come. When build runs, layout first sums blockSize over the blocks to fix
// where each one starts, and the bytes are then written in that order. blockSize and build must
// agree on the size of every part, or pointers would miss their targets.
TiffBuilder::Entry TiffBuilder::makeEntry(uint16_t tag, uint16_t type, uint32_t count, Entry::Kind kind) {
  Entry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.kind = kind;
  return e;
}

TiffBuilder::TiffBuilder(ByteOrder order, bool withHeader) : order_(order), withHeader_(withHeader) {}

TiffBuilder::Ifd TiffBuilder::addIfd(const Bytes& prefix) {
  ifds_.push_back(Block{prefix, {}, std::nullopt});
  return ifds_.size() - 1;
}

Bytes TiffBuilder::u16(uint16_t v) const {
  Bytes b;
  put16(b, v, order_);
  return b;
}

Bytes TiffBuilder::u32(uint32_t v) const {
  Bytes b;
  put32(b, v, order_);
  return b;
}

void TiffBuilder::entry(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Entry e = makeEntry(tag, type, count, Entry::Kind::Value);
  e.value = value;
  ifds_.at(ifd).entries.push_back(e);
}

void TiffBuilder::entryRaw(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const std::array<uint8_t, 4>& field) {
  Entry e = makeEntry(tag, type, count, Entry::Kind::Raw);
  e.raw = field;
  ifds_.at(ifd).entries.push_back(e);
}

void TiffBuilder::shorts(Ifd ifd, uint16_t tag, std::vector<uint16_t> values) {
  if (values.empty() || values.size() > 2) throw std::invalid_argument("1 or 2 SHORTs fit in a value field");
  Bytes field;
  for (uint16_t v : values) put16(field, v, order_);
  // The values stay at the start of the field and zeros fill the rest. A big-endian SHORT 0x0102
  // becomes 01 02 00 00, whereas entry() with the same number would write 00 00 01 02.
  field.resize(4, 0);
  entryRaw(ifd, tag, tiff::kShort, static_cast<uint32_t>(values.size()), {field[0], field[1], field[2], field[3]});
}

void TiffBuilder::longValue(Ifd ifd, uint16_t tag, uint32_t value) { entry(ifd, tag, tiff::kLong, 1, value); }

void TiffBuilder::ascii(Ifd ifd, uint16_t tag, std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  data(ifd, tag, tiff::kAscii, static_cast<uint32_t>(bytes.size()), bytes);
}

void TiffBuilder::data(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& bytes) {
  // Four bytes is the largest value kept in the entry itself: ascii "abc" plus its zero fits,
  // while "abcd" makes 5 bytes and goes out of line.
  if (bytes.size() <= 4) {
    Bytes field = bytes;
    field.resize(4, 0);
    entryRaw(ifd, tag, type, count, {field[0], field[1], field[2], field[3]});
    return;
  }
  dataAt(ifd, tag, type, count, bytes, 0);
}

void TiffBuilder::dataAt(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& bytes, int64_t skew) {
  Entry e = makeEntry(tag, type, count, Entry::Kind::Data);
  e.data = bytes;
  e.skew = skew;
  ifds_.at(ifd).entries.push_back(e);
}

void TiffBuilder::undefined(Ifd ifd, uint16_t tag, const Bytes& bytes) {
  data(ifd, tag, tiff::kUndefined, static_cast<uint32_t>(bytes.size()), bytes);
}

void TiffBuilder::rationals(Ifd ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values) {
  Bytes bytes;
  for (const auto& [n, d] : values) {
    put32(bytes, n, order_);
    put32(bytes, d, order_);
  }
  // Goes straight to dataAt because a single rational already takes 8 bytes; an empty list still
  // gets an offset as its value.
  dataAt(ifd, tag, tiff::kRational, static_cast<uint32_t>(values.size()), bytes, 0);
}

void TiffBuilder::srationals(Ifd ifd, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>>& values) {
  Bytes bytes;
  for (const auto& [n, d] : values) {
    put32(bytes, static_cast<uint32_t>(n), order_);
    put32(bytes, static_cast<uint32_t>(d), order_);
  }
  dataAt(ifd, tag, tiff::kSRational, static_cast<uint32_t>(values.size()), bytes, 0);
}

void TiffBuilder::pointer(Ifd ifd, uint16_t tag, Ifd target, uint16_t type, uint32_t count) {
  Entry e = makeEntry(tag, type, count, Entry::Kind::Pointer);
  e.target = target;
  ifds_.at(ifd).entries.push_back(e);
}

void TiffBuilder::pointers(Ifd ifd, uint16_t tag, const std::vector<Ifd>& targets, uint16_t type, uint32_t count) {
  Entry e = makeEntry(tag, type, count == 0 ? static_cast<uint32_t>(targets.size()) : count, Entry::Kind::Pointers);
  e.targets = targets;
  e.data.assign(4 * targets.size(), 0);  // placeholder of the right size for the layout
  ifds_.at(ifd).entries.push_back(e);
}

uint32_t TiffBuilder::blockSize(const Block& block) const {
  // Prefix, 2-byte count, 12 bytes per entry and the 4-byte next-IFD link. With no prefix and one
  // entry holding 5 data bytes this gives 2 + 12 + 4 = 18, and the padded data below adds 6,
  // making 24.
  uint32_t size = static_cast<uint32_t>(block.prefix.size()) + 2 + 12 * static_cast<uint32_t>(block.entries.size()) + 4;
  for (const Entry& e : block.entries) {
    if (e.kind == Entry::Kind::Data || e.kind == Entry::Kind::Pointers) size += static_cast<uint32_t>((e.data.size() + 1) & ~size_t{1});
  }
  return size;
}

std::vector<uint32_t> TiffBuilder::layout() const {
  std::vector<uint32_t> offsets;
  uint32_t at = withHeader_ ? 8 : 0;
  for (const Block& block : ifds_) {
    offsets.push_back(at);
    at += blockSize(block);
  }
  return offsets;
}

// Computed from the entries present at the time of the call. Adding an entry with 5 data bytes to
// an earlier IFD moves this one by 12 + 6 = 18, so ask only after the earlier blocks are complete.
uint32_t TiffBuilder::offsetOf(Ifd ifd) const { return layout().at(ifd); }

Bytes TiffBuilder::build() const {
  const std::vector<uint32_t> offsets = layout();
  Bytes out;
  if (withHeader_) {
    // Written big-endian whatever order_ is, so a mark set by the caller appears with its high
    // byte first.
    put16(out, mark_.value_or(order_ == ByteOrder::Big ? 0x4D4D : 0x4949), ByteOrder::Big);
    put16(out, magic_, order_);
    put32(out, ifd0Offset_.value_or(ifds_.empty() ? 0 : offsets[0]), order_);
  }
  for (size_t i = 0; i < ifds_.size(); ++i) {
    const Block& block = ifds_[i];
    out.insert(out.end(), block.prefix.begin(), block.prefix.end());
    // The override changes only the written number; the entries and all offsets still follow the
    // real count.
    put16(out, block.countOverride.value_or(static_cast<uint16_t>(block.entries.size())), order_);
    // Position of this block's first out-of-line value. For a block at 8 with no prefix and one
    // entry it is 8 + 2 + 12 + 4 = 26.
    uint32_t dataAt = offsets[i] + static_cast<uint32_t>(block.prefix.size()) + 2 +
                      12 * static_cast<uint32_t>(block.entries.size()) + 4;
    Bytes tail;
    for (const Entry& e : block.entries) {
      put16(out, e.tag, order_);
      put16(out, e.type, order_);
      uint32_t count = e.count;
      // The size covers the target's prefix and out-of-line values as well as its entries.
      if (e.kind == Entry::Kind::Pointer && count == 0) count = blockSize(ifds_.at(e.target));
      put32(out, count, order_);
      switch (e.kind) {
        case Entry::Kind::Value: put32(out, e.value, order_); break;
        case Entry::Kind::Raw: out.insert(out.end(), e.raw.begin(), e.raw.end()); break;
        case Entry::Kind::Pointer: put32(out, offsets.at(e.target), order_); break;
        case Entry::Kind::Data:
        case Entry::Kind::Pointers: {
          // The skew alters only the stored offset; the bytes stay where the layout put them, and
          // dataAt advances by their padded size alone.
          put32(out, static_cast<uint32_t>(static_cast<int64_t>(dataAt) + e.skew), order_);
          Bytes padded;
          if (e.kind == Entry::Kind::Pointers) {
            for (Ifd t : e.targets) put32(padded, offsets.at(t), order_);
          } else {
            padded = e.data;
          }
          if (padded.size() % 2) padded.push_back(0);
          tail.insert(tail.end(), padded.begin(), padded.end());
          dataAt += static_cast<uint32_t>(padded.size());
          break;
        }
      }
    }
    put32(out, 0, order_);  // no next IFD
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

}  // namespace testsupport
