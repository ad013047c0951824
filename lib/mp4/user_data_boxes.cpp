// Payloads and dump lines of loci, ©xyz and hdlr.
#include "mp4/user_data_boxes.h"

#include <algorithm>
#include <cstring>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "mp4/bin_file.h"

namespace MP4 {

namespace {

double fixed16(uint32_t raw) { return static_cast<int32_t>(raw) * (1.0 / 65536.0); }

}  // namespace

void LOCI::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.skip(8);  // version and flags, language, an empty name's terminator, role
  longitude_ = fixed16(file.read32());
  latitude_ = fixed16(file.read32());
  hasPosition_ = true;
  if (file.fits(4)) {
    altitude_ = fixed16(file.read32());
    hasAltitude_ = true;
  }
}

void LOCI::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls loci=%f %f %f >\n", indent().c_str(), basicTag().c_str(), longitude_, latitude_,
                     altitude_);
}

void XYZ::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  textLength_ = file.read16();
  const uint16_t language = file.read16();
  if (size_ >= 12) language_ = language;
  if (size_ > 12) file.readUpTo(text_, std::min<uint64_t>(size_ - 12, kMaxText), kMaxText);
}

void XYZ::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls xyz=%ls %04x >\n", indent().c_str(), basicTag().c_str(),
                     GLTK::wchar::mbs2wcs(text_).c_str(), unsigned{language_});
}

void HDLR::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.readBytes(fields_.data(), fields_.size());
  if (size_ <= 32) return;
  std::string name;
  file.readUpTo(name, size_ - 32, kMaxName);
  name_.append(name);
}

std::string HDLR::handlerType() const { return std::string(reinterpret_cast<const char*>(&fields_[8]), 4); }

void HDLR::dump() const {
  // The name is a C string in MP4 files and a counted string in QuickTime ones; print up to a zero.
  const std::string_view name = name_.view();
  const std::string_view text = name.substr(0, std::min(name.size(), name.find('\0')));
  GLTK::Console::out(L"MP4: %ls<%ls handler=%ls name=%ls(%d) >\n", indent().c_str(), basicTag().c_str(),
                     GLTK::wchar::mbs2wcs(handlerType()).c_str(), GLTK::wchar::mbs2wcs(text).c_str(),
                     static_cast<int>(name_.size()));
}

}  // namespace MP4
