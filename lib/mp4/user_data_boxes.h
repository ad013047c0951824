// Boxes of the user data and meta boxes that carry values: the location boxes (loci and the
// QuickTime ©xyz text) and the handler box.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mp4/box.h"
#include "mp4/byte_array.h"

namespace MP4 {

class LOCI : public BOX {
public:
  explicit LOCI(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  double longitude() const { return longitude_; }
  double latitude() const { return latitude_; }
  double altitude() const { return altitude_; }
  bool hasPosition() const { return hasPosition_; }
  bool hasAltitude() const { return hasAltitude_; }

private:
  double longitude_ = 0;
  double latitude_ = 0;
  double altitude_ = 0;
  bool hasPosition_ = false;
  bool hasAltitude_ = false;
};

// Type bytes A9 78 79 7A: an ISO 6709 position text.
class XYZ : public BOX {
public:
  static constexpr FourCC kType = {0xA9, 'x', 'y', 'z'};
  static constexpr uint64_t kMaxText = 512;
  explicit XYZ(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  uint16_t textLength() const { return textLength_; }  // as stored; the text is not cut to it
  uint16_t language() const { return language_; }
  const std::string& text() const { return text_; }

private:
  uint16_t textLength_ = 0;
  uint16_t language_ = 0x15C7;
  std::string text_;
};

class HDLR : public BOX {
public:
  // Handler names are a few bytes; a hostile size must not become a huge buffer.
  static constexpr uint64_t kMaxName = uint64_t{1} << 20;
  explicit HDLR(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  // version and flags, pre-defined, handler type, reserved
  const std::array<uint8_t, 24>& fields() const { return fields_; }
  std::string handlerType() const;
  const ByteArray& handlerName() const { return name_; }

private:
  std::array<uint8_t, 24> fields_{};
  ByteArray name_;
};

}  // namespace MP4
