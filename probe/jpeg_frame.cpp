#include "probe/jpeg_frame.h"

std::optional<JpegFrame> readJpegFrame(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    // Markers without a length: TEM, RST0-7.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, or a scan before any frame
    const size_t length = (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    if (length < 2 || length > size - at - 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length, precision, height, width.
      if (length < 7) return std::nullopt;
      const uint8_t* p = bytes + at + 4;
      JpegFrame result;
      result.height = (static_cast<uint32_t>(p[1]) << 8) | p[2];
      result.width = (static_cast<uint32_t>(p[3]) << 8) | p[4];
      if (result.width == 0) return std::nullopt;  // height 0 is legal (set by a later DNL), width is not
      return result;
    }
    at += 2 + length;
  }
  return std::nullopt;
}
