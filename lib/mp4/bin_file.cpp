// Bounded, overflow-safe reads for the box parsers.
#include "mp4/bin_file.h"

#include <algorithm>

namespace MP4 {

BinFile::BinFile(GLTK::FileIO& file) : GLTK::FileIO(Share{}, file) {}

// The cached length is not refreshed, so writes that grow the file do not change it.
uint64_t BinFile::fileLength() {
  if (!lengthKnown_) {
    length_ = length();
    lengthKnown_ = true;
  }
  return length_;
}

bool BinFile::firstVisit(int32_t depth, uint64_t position) {
  return visited_.insert(Place{depth, position}).second;
}

void BinFile::resetParse() {
  boxBudget = kMaxBoxes;
  visited_.clear();
}

uint64_t BinFile::available() {
  const uint64_t end = std::min(limit_, fileLength());
  // A position at or past the end yields 0 instead of a wrapped difference.
  return position() < end ? end - position() : 0;
}

// The first byte is the most significant: 01 02 gives 258. The local buffer limits width to 8.
uint64_t BinFile::readBigEndian(unsigned width) {
  uint8_t bytes[8] = {};
  if (!readBytes(bytes, width)) return 0;
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

uint8_t BinFile::read8() { return static_cast<uint8_t>(readBigEndian(1)); }
uint16_t BinFile::read16() { return static_cast<uint16_t>(readBigEndian(2)); }
uint32_t BinFile::read32() { return static_cast<uint32_t>(readBigEndian(4)); }
uint64_t BinFile::read64() { return readBigEndian(8); }

bool BinFile::readBytes(void* bytes, uint64_t count) {
  auto* p = static_cast<uint8_t*>(bytes);
  if (!fits(count)) {
    std::fill(p, p + count, uint8_t{0});
    return false;
  }
  // fits() checks only the limit, not the end of the file, so the read may still come back short.
  const int64_t got = read(p, count);
  if (got == static_cast<int64_t>(count)) return true;
  // A truncated file: what was missing reads as zero, like a field past the limit.
  std::fill(p, p + count, uint8_t{0});
  return false;
}

uint64_t BinFile::readUpTo(std::string& out, uint64_t count, uint64_t cap) {
  const uint64_t want = std::min({count, cap, available()});
  // Text already in out is kept; the new bytes go behind it, and the second resize drops whatever
  // a short read left unfilled.
  const size_t before = out.size();
  out.resize(before + static_cast<size_t>(want));
  const int64_t got = want > 0 ? read(out.data() + before, want) : 0;
  const uint64_t kept = got > 0 ? static_cast<uint64_t>(got) : 0;
  out.resize(before + static_cast<size_t>(kept));
  return kept;
}

std::vector<uint8_t> BinFile::readTable(uint64_t count, uint32_t entrySize) {
  // Dividing first avoids multiplying a count taken from the file, which could overflow. With 100
  // bytes available and 8-byte entries, at most 12 are read. entrySize must not be 0.
  const uint64_t fitting = available() / entrySize;
  const uint64_t entries = std::min(count, fitting);
  std::vector<uint8_t> table(static_cast<size_t>(entries * entrySize));
  const int64_t got = table.empty() ? 0 : read(table.data(), table.size());
  // An entry cut off by a short read is dropped: 20 bytes of 8-byte entries leave two.
  const uint64_t whole = got > 0 ? static_cast<uint64_t>(got) / entrySize : 0;
  table.resize(static_cast<size_t>(whole * entrySize));
  return table;
}

bool BinFile::skip(uint64_t count) {
  // Compares against the remaining room because adding first could wrap. The view's limit is not
  // checked here; reads past it give 0.
  if (count > static_cast<uint64_t>(INT64_MAX) - position()) return false;
  return seek_set(position() + count);
}

}  // namespace MP4
