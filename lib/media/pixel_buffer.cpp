// Pixel buffers over AVFrame and the recycling pool behind the writer's render buffers and the reader's
// decoded frames.
#include "media/pixel_buffer.h"

#include "media/pixel_format.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Allocates pictures in two ways and answers questions about their planes. PixelBuffer::create
// gives a picture memory of its own, while PixelBufferPool works out one block size up front and
// then wraps recycled blocks in new frames. Both take the FFmpeg layout from
// PixelFormat::layoutOf, share the same size limits and row alignment, and call describe() before
// the planes are laid out. On failure they return a null reference, and a partly built frame is
// freed by its FramePtr.
constexpr int kMaxDimension = 16384;
// Rows start on 64-byte boundaries so that SIMD scalers and encoders read them at full speed.
constexpr int kAlign = 64;

bool sizeIsUsable(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
}

void describe(AVFrame* frame, int width, int height, const PixelFormat::Layout& layout) {
  frame->width = width;
  frame->height = height;
  frame->format = layout.format;
  frame->color_range = layout.range;
}

}  // namespace

PixelBufferRef PixelBuffer::create(int width, int height, uint32_t pixelFormatType) {
  const PixelFormat::Layout layout = PixelFormat::layoutOf(pixelFormatType);
  if (layout.format == AV_PIX_FMT_NONE || !sizeIsUsable(width, height)) return nullptr;
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  describe(frame.get(), width, height, layout);
  if (av_frame_get_buffer(frame.get(), kAlign) < 0) return nullptr;
  return std::make_shared<PixelBuffer>(std::move(frame), pixelFormatType);
}

PixelBufferRef PixelBuffer::adopt(FramePtr frame, uint32_t pixelFormatType) {
  if (!frame) return nullptr;
  return std::make_shared<PixelBuffer>(std::move(frame), pixelFormatType);
}

size_t PixelBuffer::planeCount() const {
  return static_cast<size_t>(av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame_->format)));
}

size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
  return plane < planeCount() ? static_cast<size_t>(frame_->linesize[plane]) : 0;
}

// Chroma widths round up, so a 1919-pixel 4:2:0 picture has 960 chroma columns. In NV12 that
// counts CbCr pairs, two bytes each, not bytes.
int PixelBuffer::widthOfPlane(size_t plane) const {
  if (plane >= planeCount()) return 0;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
  return plane == 0 ? frame_->width : AV_CEIL_RSHIFT(frame_->width, d->log2_chroma_w);
}

int PixelBuffer::heightOfPlane(size_t plane) const {
  if (plane >= planeCount()) return 0;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
  return plane == 0 ? frame_->height : AV_CEIL_RSHIFT(frame_->height, d->log2_chroma_h);
}

PixelBufferPool::PixelBufferPool(int width, int height, uint32_t pixelFormatType)
    : width_(width), height_(height), pixelFormatType_(pixelFormatType) {
  const PixelFormat::Layout layout = PixelFormat::layoutOf(pixelFormatType);
  if (layout.format == AV_PIX_FMT_NONE || !sizeIsUsable(width, height)) return;
  // The size includes row padding: a BGRA row of 1000 pixels takes 4000 bytes and is padded to
  // 4032.
  bufferSize_ = av_image_get_buffer_size(layout.format, width, height, kAlign);
  if (bufferSize_ <= 0) return;
  pool_.reset(av_buffer_pool_init(static_cast<size_t>(bufferSize_), nullptr));
}

PixelBufferRef PixelBufferPool::create(int* status) {
  auto fail = [&](int code) -> PixelBufferRef {
    if (status) *status = code;
    return nullptr;
  };
  if (!pool_) return fail(AVERROR(EINVAL));
  const PixelFormat::Layout layout = PixelFormat::layoutOf(pixelFormatType_);
  FramePtr frame(av_frame_alloc());
  if (!frame) return fail(AVERROR(ENOMEM));
  // The frame owns this one block, which holds all its planes; freeing the last reference hands it
  // back to the pool. Recycled memory keeps its old contents, so the user has to write the whole
  // picture.
  frame->buf[0] = av_buffer_pool_get(pool_.get());
  if (!frame->buf[0]) return fail(AVERROR(ENOMEM));
  describe(frame.get(), width_, height_, layout);
  // The alignment must be the one the block size was computed with, or the planes would not match
  // the block.
  const int filled = av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, layout.format,
                                          width_, height_, kAlign);
  if (filled < 0) return fail(filled);
  if (status) *status = 0;
  return PixelBuffer::adopt(std::move(frame), pixelFormatType_);
}
