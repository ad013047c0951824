// Payloads and dump lines of the movie, track and media headers.
#include "mp4/movie_boxes.h"

#include "gltk/console.h"
#include "mp4/bin_file.h"

namespace MP4 {

void ROOT::dump() const {
  GLTK::Console::out(L"MP4: == %ls ==\n", basicTag().c_str());
  dumpChildren();
}

void TimedBox::readPrefix(BinFile& file) {
  version_ = file.read8();
  file.readBytes(flags_.data(), flags_.size());
  timeStamp_ = readVersioned(file);
}

uint64_t TimedBox::readVersioned(BinFile& file) const { return version_ == 1 ? file.read64() : file.read32(); }

bool TimedBox::setTimeStamp(GLTK::FileIO& file, uint64_t value) const {
  const uint64_t saved = file.position();
  uint8_t bytes[8];
  const int width = version_ == 1 ? 8 : 4;
  // A header too short for its creation time is not written past its end.
  if (size_ < headerSize() + 4 + static_cast<uint64_t>(width)) return false;
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  const bool ok = file.seek_set(payloadStart() + 4) && file.write(bytes, width) == width;
  return file.seek_set(saved) && ok;
}

void MVHD::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  readPrefix(file);
  readVersioned(file);  // modification time
  const uint32_t scale = file.read32();
  const uint64_t duration = readVersioned(file);
  timeScale_ = static_cast<float>(scale);
  duration_ = scale != 0 ? static_cast<float>(static_cast<double>(duration) / scale) : 0.0f;
}

void MVHD::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls timeStamp=%lu >\n", indent().c_str(), basicTag().c_str(),
                     static_cast<unsigned long>(timeStamp_));
}

void TKHD::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  readPrefix(file);
  file.skip(version_ == 1 ? 24 : 16);  // modification time, track ID, reserved, duration
  file.skip(52);                       // reserved, layer, alternate group, volume, reserved, matrix
  // 16.16 fixed point; the integer part truncated toward zero.
  width_ = static_cast<uint32_t>(static_cast<int32_t>(file.read32()) / 65536);
  height_ = static_cast<uint32_t>(static_cast<int32_t>(file.read32()) / 65536);
}

void TKHD::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls timeStamp=%lu width=%u height=%u >\n", indent().c_str(), basicTag().c_str(),
                     static_cast<unsigned long>(timeStamp_), width_, height_);
}

void MDHD::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  readPrefix(file);
  readVersioned(file);  // modification time
  timeScale_ = file.read32();
  duration_ = readVersioned(file);
}

void MDHD::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls timeStamp=%lu duration=%f time_scale=%f >\n", indent().c_str(),
                     basicTag().c_str(), static_cast<unsigned long>(timeStamp_), static_cast<double>(duration_),
                     static_cast<double>(timeScale_));
}

}  // namespace MP4
