// The picture size of a JPEG from its frame header, for stills that carry no camera maker note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct JpegFrame {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Walks the marker segments from the start-of-image marker to the first start-of-frame (SOF0 to SOF15,
// not DHT, JPG or DAC) and reads its size. Nothing when the bytes are not a JPEG, a segment runs past
// them, or the scan starts before a frame header.
std::optional<JpegFrame> readJpegFrame(const uint8_t* bytes, size_t size);
