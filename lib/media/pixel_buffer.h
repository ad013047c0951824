// Reference-counted picture: one decoded or to-be-encoded frame in one of the supported pixel formats.
// Holders share it through PixelBufferRef; the picture's memory goes back to its pool (or is freed) when
// the last reference, ours or an encoder's, is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/av_handles.h"

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

class PixelBuffer {
public:
  // A new buffer of its own memory; none for an unsupported format or a size of 0 (or above 16384).
  static PixelBufferRef create(int width, int height, uint32_t pixelFormatType);
  // Takes over a frame whose format and range match `pixelFormatType` (the pools use this).
  static PixelBufferRef adopt(FramePtr frame, uint32_t pixelFormatType);

  int width() const { return frame_->width; }
  int height() const { return frame_->height; }
  uint32_t pixelFormatType() const { return pixelFormatType_; }
  bool isFullRange() const { return frame_->color_range == AVCOL_RANGE_JPEG; }

  // Planes as stored: 1 for BGRA, 2 for the bi-planar formats (Y, CbCr), 3 for the planar ones.
  size_t planeCount() const;
  uint8_t* baseAddressOfPlane(size_t plane) const { return plane < planeCount() ? frame_->data[plane] : nullptr; }
  size_t bytesPerRowOfPlane(size_t plane) const;
  int widthOfPlane(size_t plane) const;
  int heightOfPlane(size_t plane) const;
  // Plane 0, for the single-plane formats.
  uint8_t* baseAddress() const { return frame_->data[0]; }
  size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }

  // The frame behind the buffer, for the reader and writer.
  AVFrame* frame() const { return frame_.get(); }

  PixelBuffer(FramePtr frame, uint32_t pixelFormatType) : frame_(std::move(frame)), pixelFormatType_(pixelFormatType) {}

private:
  FramePtr frame_;
  uint32_t pixelFormatType_;
};

// Hands out buffers of one size and format from recycled memory, so a running pump allocates nothing per
// frame. Buffers stay valid after the pool is gone.
class PixelBufferPool {
public:
  // An unusable pool (create() gives none) for an unsupported format or size.
  PixelBufferPool(int width, int height, uint32_t pixelFormatType);
  bool isValid() const { return pool_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t pixelFormatType() const { return pixelFormatType_; }
  // Returns none when the pool is unusable or memory runs out; `status` (optional) gets the error code.
  PixelBufferRef create(int* status = nullptr);

private:
  int width_;
  int height_;
  uint32_t pixelFormatType_;
  int bufferSize_ = 0;
  BufferPoolPtr pool_;
};
