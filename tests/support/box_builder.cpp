// Box assembly with back-patched sizes.
#include "tests/support/box_builder.h"

#include <cmath>
#include <stdexcept>

namespace testsupport {

// Builds box structures in one growing byte buffer and fills in sizes afterwards. Opening a box
// records its start and writes a placeholder size; closing takes the latest record, measures from
// that start to the end of the buffer and patches the size, so boxes close innermost first. Raw
// headers leave no record and simply count as bytes of whatever box is open. The buffer can be
// read only when no record is left.
void BoxBuilder::type(std::string_view t) {
  if (t.size() != 4) throw std::invalid_argument("box type must be 4 bytes");
  putText(data_, t);
}

BoxBuilder& BoxBuilder::open(std::string_view t) {
  // The start is noted before the header is written, so the size later includes it: 5 payload
  // bytes give 8 + 5 = 13.
  open_.push_back({data_.size(), false});
  put32(data_, 0);
  type(t);
  return *this;
}

BoxBuilder& BoxBuilder::openLarge(std::string_view t) {
  open_.push_back({data_.size(), true});
  put32(data_, 1);
  type(t);
  put64(data_, 0);
  return *this;
}

BoxBuilder& BoxBuilder::openFull(std::string_view t, uint8_t version, uint32_t flags) {
  open(t);
  data_.push_back(version);
  data_.push_back(static_cast<uint8_t>(flags >> 16));
  data_.push_back(static_cast<uint8_t>(flags >> 8));
  data_.push_back(static_cast<uint8_t>(flags));
  return *this;
}

BoxBuilder& BoxBuilder::close() {
  if (open_.empty()) throw std::logic_error("close() without open()");
  const Open box = open_.back();
  open_.pop_back();
  const uint64_t size = data_.size() - box.start;
  if (box.large) {
    Bytes b;
    put64(b, size);
    // The 64-bit size sits 8 bytes in, after the size field of 1 and the type, and counts all 16
    // header bytes.
    std::copy(b.begin(), b.end(), data_.begin() + static_cast<std::ptrdiff_t>(box.start + 8));
  } else {
    if (size > UINT32_MAX) throw std::length_error("box too large for the 32-bit form");
    testsupport::poke32(data_, box.start, static_cast<uint32_t>(size));
  }
  return *this;
}

BoxBuilder& BoxBuilder::toEnd(std::string_view t) { return header(0, t); }

BoxBuilder& BoxBuilder::box(std::string_view t, const Bytes& payload) {
  open(t);
  bytes(payload);
  return close();
}

BoxBuilder& BoxBuilder::fullBox(std::string_view t, uint8_t version, uint32_t flags, const Bytes& payload) {
  openFull(t, version, flags);
  bytes(payload);
  return close();
}

BoxBuilder& BoxBuilder::header(uint32_t size, std::string_view t) {
  put32(data_, size);
  type(t);
  return *this;
}

BoxBuilder& BoxBuilder::largeHeader(uint64_t size, std::string_view t) {
  put32(data_, 1);
  type(t);
  put64(data_, size);
  return *this;
}

BoxBuilder& BoxBuilder::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
BoxBuilder& BoxBuilder::u16(uint16_t v) {
  put16(data_, v);
  return *this;
}
BoxBuilder& BoxBuilder::u32(uint32_t v) {
  put32(data_, v);
  return *this;
}
BoxBuilder& BoxBuilder::u64(uint64_t v) {
  put64(data_, v);
  return *this;
}
BoxBuilder& BoxBuilder::fixed16(double v) {
  // Rounds to the nearest 1/65536 and stores two's complement: 1.5 gives 00018000 and -0.5 gives
  // FFFF8000.
  put32(data_, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))));
  return *this;
}
BoxBuilder& BoxBuilder::bytes(const Bytes& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}
BoxBuilder& BoxBuilder::text(std::string_view t) {
  putText(data_, t);
  return *this;
}
BoxBuilder& BoxBuilder::zeros(size_t count) {
  data_.insert(data_.end(), count, 0);
  return *this;
}
// The offset is absolute in the buffer, as position() gives it. Poke a box's size after its
// close(), which would otherwise overwrite it.
BoxBuilder& BoxBuilder::poke32(size_t at, uint32_t v) {
  testsupport::poke32(data_, at, v);
  return *this;
}

const Bytes& BoxBuilder::data() const {
  if (!open_.empty()) throw std::logic_error("a box is still open");
  return data_;
}

}  // namespace testsupport
