// TIFF directory layout and byte-order encoding.
#include "tools/camsynth/tiff_writer.h"

#include <algorithm>
#include <cstring>

namespace camsynth {
namespace {

// Overwrites `bytes` bytes that already exist in `out` and never grows it, so the caller must have
// sized the vector first. The value 42 in 2 bytes becomes 00 2A when big-endian and 2A 00 when
// little-endian.
void putUint(std::vector<uint8_t>& out, size_t at, uint64_t value, unsigned bytes, bool bigEndian) {
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

// Rounds an odd length up by one, 5 to 6, so the next out-of-line value starts an even distance
// on. ownSize() and write() must both use it, or the offsets drift from the reserved space.
size_t even(size_t n) { return n + (n & 1); }

}  // namespace

// The returned reference points into `entries_`, and the next add() may reallocate that vector, so
// each caller fills its entry before another is added.
TiffIfd::Entry& TiffIfd::add(uint16_t tag, uint16_t type, uint32_t count, unsigned elementSize) {
  Entry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.elementSize = elementSize;
  entries_.push_back(std::move(e));
  return entries_.back();
}

TiffIfd& TiffIfd::ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  // Readers of the camera's strings take them only from out-of-line storage (more than 4 bytes).
  while (bytes.size() < 5) bytes.push_back(0);
  // The count includes the NUL and the padding: "ab" is stored as 5 bytes with count 5.
  Entry& e = add(tag, kAscii, static_cast<uint32_t>(bytes.size()), 1);
  e.hostValues = std::move(bytes);
  return *this;
}

TiffIfd& TiffIfd::undefined(uint16_t tag, std::vector<uint8_t> bytes) {
  Entry& e = add(tag, kUndefined, static_cast<uint32_t>(bytes.size()), 1);
  e.hostValues = std::move(bytes);
  return *this;
}

TiffIfd& TiffIfd::shorts(uint16_t tag, std::vector<uint16_t> values) {
  Entry& e = add(tag, kShort, static_cast<uint32_t>(values.size()), 2);
  e.hostValues.resize(values.size() * 2);
  std::memcpy(e.hostValues.data(), values.data(), e.hostValues.size());
  return *this;
}

TiffIfd& TiffIfd::longs(uint16_t tag, std::vector<uint32_t> values) {
  Entry& e = add(tag, kLong, static_cast<uint32_t>(values.size()), 4);
  e.hostValues.resize(values.size() * 4);
  std::memcpy(e.hostValues.data(), values.data(), e.hostValues.size());
  return *this;
}

TiffIfd& TiffIfd::rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values) {
  // The count is in pairs but elementSize is 4, because each 32-bit half has to be byte-swapped on
  // its own. Two rationals give count 2 and 16 bytes of host values.
  Entry& e = add(tag, kRational, static_cast<uint32_t>(values.size()), 4);
  for (auto [n, d] : values) {
    uint32_t pair[2] = {n, d};
    const auto* p = reinterpret_cast<const uint8_t*>(pair);
    e.hostValues.insert(e.hostValues.end(), p, p + 8);
  }
  return *this;
}

TiffIfd& TiffIfd::srationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> values) {
  Entry& e = add(tag, kSRational, static_cast<uint32_t>(values.size()), 4);
  for (auto [n, d] : values) {
    int32_t pair[2] = {n, d};
    const auto* p = reinterpret_cast<const uint8_t*>(pair);
    e.hostValues.insert(e.hostValues.end(), p, p + 8);
  }
  return *this;
}

// Only the link is stored here. Sizes and offsets are worked out in write(), so the child may
// still gain entries after this call.
TiffIfd& TiffIfd::pointer(uint16_t tag, std::shared_ptr<TiffIfd> child) {
  Entry& e = add(tag, kLong, 1, 4);
  e.child = std::move(child);
  return *this;
}

TiffIfd& TiffIfd::blob(uint16_t tag, std::vector<uint8_t> prefix, std::shared_ptr<TiffIfd> child) {
  // The child's size is frozen into the count here, so the child must be complete before it is
  // attached, unlike with pointer().
  Entry& e = add(tag, kUndefined, static_cast<uint32_t>(prefix.size() + child->totalSize()), 1);
  e.prefix = std::move(prefix);
  e.child = std::move(child);
  e.isBlob = true;
  return *this;
}

size_t TiffIfd::ownSize() const {
  // Two bytes of entry count, 12 per entry and 4 for the next-directory offset. With a single
  // 5-byte string that is 2 + 12 + 4, plus 6 for the padded value, 24 in all.
  size_t size = 2 + 12 * entries_.size() + 4;
  for (const Entry& e : entries_)
    if (!e.child && e.hostValues.size() > 4) size += even(e.hostValues.size());
  return size;
}

// Recurses through the children, so the links must not form a cycle. A child attached twice is
// counted twice, matching write(), which emits it twice.
size_t TiffIfd::totalSize() const {
  size_t size = ownSize();
  for (const Entry& e : entries_)
    if (e.child) size += e.prefix.size() + e.child->totalSize();
  return size;
}

void TiffIfd::write(std::vector<uint8_t>& out, size_t base, bool bigEndian) const {
  std::vector<const Entry*> sorted;
  for (const Entry& e : entries_) sorted.push_back(&e);
  // TIFF wants entries in ascending tag order. The stable sort keeps entries with equal tags in
  // the order they were added.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->tag < b->tag; });

  const size_t start = out.size();
  // The zero fill supplies the next-directory offset, the unused bytes of short inline values and
  // the padding after odd-length ones; none of these is written later.
  out.resize(start + ownSize(), 0);
  putUint(out, start, sorted.size(), 2, bigEndian);
  size_t data = start + 2 + 12 * sorted.size() + 4;  // the next-IFD offset stays 0
  // Children start right after this directory's own block. With start 8, base 0 and an own size of
  // 24, the first child's offset is 32.
  size_t childAt = start + ownSize();
  std::vector<const Entry*> children;

  for (size_t i = 0; i < sorted.size(); ++i) {
    const Entry& e = *sorted[i];
    const size_t at = start + 2 + 12 * i;
    putUint(out, at, e.tag, 2, bigEndian);
    putUint(out, at + 2, e.type, 2, bigEndian);
    putUint(out, at + 4, e.count, 4, bigEndian);
    if (e.child) {
      putUint(out, at + 8, childAt - base, 4, bigEndian);
      // Must advance by exactly what the final loop appends for this child, since later children's
      // offsets are fixed before anything is appended.
      childAt += e.prefix.size() + e.child->totalSize();
      children.push_back(&e);
      continue;
    }
    size_t valueAt = at + 8;
    // Values of up to 4 bytes sit in the entry's own value field, filled from its first byte;
    // longer ones go to the data area and the field holds their offset.
    if (e.hostValues.size() > 4) {
      putUint(out, at + 8, data - base, 4, bigEndian);
      valueAt = data;
      data += even(e.hostValues.size());
    }
    for (size_t k = 0; k < e.hostValues.size(); k += e.elementSize) {
      uint64_t v = 0;
      std::memcpy(&v, &e.hostValues[k], e.elementSize);  // host is little-endian
      putUint(out, valueAt + k, v, e.elementSize, bigEndian);
    }
  }
  // Same order as the offsets were handed out above. The child gets the same `base`, so nested
  // offsets count from one origin.
  for (const Entry* e : children) {
    out.insert(out.end(), e->prefix.begin(), e->prefix.end());
    e->child->write(out, base, bigEndian);
  }
}

std::vector<uint8_t> tiffHeader(bool bigEndian) {
  std::vector<uint8_t> h(8, 0);
  h[0] = h[1] = bigEndian ? 'M' : 'I';
  putUint(h, 2, 42, 2, bigEndian);
  putUint(h, 4, 8, 4, bigEndian);
  return h;
}

}  // namespace camsynth
