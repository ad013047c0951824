// Reading and printing uuid boxes.
#include "mp4/uuid_box.h"

#include <cwchar>

#include "gltk/console.h"
#include "mp4/bin_file.h"
#include "mp4/spatial_data.h"

namespace MP4 {

UUID::UUID(const std::string& data) : NestedBox(0, 0, data.size() + 24, fourcc("uuid"), nullptr), data_(data) {}

bool UUID::to_byteArray(ByteArray& out) const {
  out.clear();
  if (data_.size() > UINT32_MAX - 24) return false;
  out.append32(static_cast<uint32_t>(data_.size() + 24));
  out.append("uuid");
  out.append(identifier_.data(), identifier_.size());
  out.append(data_);
  return true;
}

void UUID::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.readBytes(identifier_.data(), identifier_.size());
  if (size_ < 24) return;  // too small for an identifier: neither children nor payload
  if (identifier_ == SpatialData::_UUID) {
    container_ = true;
    parseChildren(file, limit);
    return;
  }
  // The payload in pieces of 512 bytes, as far as the box and the file hold it.
  for (uint64_t left = size_ - 24; left > 0 && data_.size() < kMaxData;) {
    const uint64_t got = file.readUpTo(data_, std::min<uint64_t>(left, 512), kMaxData - data_.size());
    if (got == 0) break;
    left -= got;
  }
}

void UUID::dump() const {
  wchar_t id[40];
  const Identifier& u = identifier_;
  std::swprintf(id, 40, L"%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0], u[1], u[2],
                u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  GLTK::Console::out(L"MP4: %ls<%ls uuid=%ls >\n", indent().c_str(), basicTag().c_str(), id);
  dumpChildren();
}

}  // namespace MP4
