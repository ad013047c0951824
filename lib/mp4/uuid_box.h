// "uuid" boxes: a 16-byte identifier, then either child boxes (the spatial-data container) or a payload
// kept as a string (XMP packet, spherical-video XML, tilt stream). The subclasses are built for writing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mp4/box.h"
#include "mp4/byte_array.h"

namespace MP4 {

class UUID : public NestedBox {
public:
  using Identifier = std::array<uint8_t, 16>;
  // Payloads beyond this are not loaded: the boxes whose payload is used are a few megabytes at most.
  static constexpr uint64_t kMaxData = uint64_t{64} << 20;

  explicit UUID(const BOX& header) : NestedBox(header) {}
  // A box to be written: depth 0, start 0, size = data length + 24, identifier zero until set.
  explicit UUID(const std::string& data);

  bool hasChild() const override { return container_; }
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  std::unique_ptr<BOX> allocChild(BOX& header) override;

  const Identifier& identifier() const { return identifier_; }
  bool hasIdentifier(const Identifier& id) const { return size_ >= 24 && identifier_ == id; }
  const std::string& data() const { return data_; }
  // The whole box as written: 32-bit size, "uuid", identifier, payload. False (out cleared) for a payload
  // too long for the 32-bit size.
  bool to_byteArray(ByteArray& out) const;

protected:
  Identifier identifier_{};
  std::string data_;
  bool container_ = false;
};

class SphericalXML : public UUID {
public:
  static constexpr Identifier _UUID = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                       0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
  explicit SphericalXML(const std::string& data) : UUID(data) { identifier_ = _UUID; }
};

class XMP : public UUID {
public:
  static constexpr Identifier _UUID = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                       0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
  explicit XMP(const std::string& data) : UUID(data) { identifier_ = _UUID; }
};

class AXIS : public UUID {
public:
  static constexpr Identifier _UUID = {0x8E, 0x4E, 0x1F, 0x97, 0x81, 0xF3, 0x4D, 0x59,
                                       0x97, 0xB5, 0xFF, 0x05, 0xA2, 0x7C, 0xDB, 0x7B};
  explicit AXIS(const std::string& data) : UUID(data) { identifier_ = _UUID; }
};

}  // namespace MP4
