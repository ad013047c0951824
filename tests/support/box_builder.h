// Assembles MP4 / QuickTime box structures in memory: headers in the 32-bit, 64-bit and to-the-end
// forms, full-box headers, nesting with sizes filled in when a box is closed, and raw headers with any
// size at all for malformed files. Types are given as 4-byte texts ("moov", "\xA9xyz").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace testsupport {

class BoxBuilder {
public:
  // Opens a box whose 32-bit size is written by close().
  BoxBuilder& open(std::string_view type);
  // Opens a box in the large form (size field 1, then a 64-bit size written by close()).
  BoxBuilder& openLarge(std::string_view type);
  // open() followed by version and 24-bit flags.
  BoxBuilder& openFull(std::string_view type, uint8_t version, uint32_t flags = 0);
  // Closes the innermost open box and writes its size.
  BoxBuilder& close();
  // A box with size field 0, extending to the end of the file: the caller adds its payload and
  // nothing after it. It is not opened, so close() is not called for it.
  BoxBuilder& toEnd(std::string_view type);

  // Whole boxes in one call.
  BoxBuilder& box(std::string_view type, const Bytes& payload = {});
  BoxBuilder& fullBox(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload = {});
  // A header with exactly these fields, for malformed sizes.
  BoxBuilder& header(uint32_t size, std::string_view type);
  BoxBuilder& largeHeader(uint64_t size, std::string_view type);

  // Payload fields, big-endian.
  BoxBuilder& u8(uint8_t v);
  BoxBuilder& u16(uint16_t v);
  BoxBuilder& u32(uint32_t v);
  BoxBuilder& u64(uint64_t v);
  BoxBuilder& fixed16(double v);  // signed 16.16
  BoxBuilder& bytes(const Bytes& b);
  BoxBuilder& text(std::string_view t);
  BoxBuilder& zeros(size_t count);

  size_t position() const { return data_.size(); }
  // Overwrites 4 bytes already written, to spoil a size after the fact.
  BoxBuilder& poke32(size_t at, uint32_t v);
  size_t openBoxes() const { return open_.size(); }
  // The bytes so far; every opened box must be closed.
  const Bytes& data() const;

private:
  struct Open {
    size_t start;
    bool large;
  };
  void type(std::string_view t);

  Bytes data_;
  std::vector<Open> open_;
};

}  // namespace testsupport
