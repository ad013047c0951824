// Picture conversion on libswscale, threaded like FFmpeg's own scale filter.
#include "media/frame_scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Turns pictures of varying size, format, range and matrix into one fixed output form. scale()
// works out both ranges and both matrices, then reuses its libswscale contexts for as long as the
// source's properties stay the same. Normally context_ does the whole job; when two YCbCr matrices
// differ, it scales into rgb_ and toOutput_ encodes that picture with the other matrix. key_
// records what the contexts were built for. The output's size, format and range are set by the
// constructor, so they are not part of the key.
bool isRGB(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// RGB and the YUVJ formats count as full range whatever color_range says. Others count as full
// only when tagged JPEG, so an unspecified range is taken as limited.
bool isFullRange(const AVFrame* frame) {
  if (isRGB(static_cast<AVPixelFormat>(frame->format))) return true;
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

int swsMatrix(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;  // BT.470BG and SMPTE 170M: the same matrix
  }
}

// One libswscale context with its ranges and matrices set before the set-up: with equal sizes libswscale
// would otherwise choose a plain copy between the YCbCr layouts that keeps limited-range levels as they are.
SwsContextPtr makeContext(int sourceWidth, int sourceHeight, int sourceFormat, bool sourceFull, int sourceMatrix,
                          int width, int height, AVPixelFormat format, bool targetFull, int targetMatrix) {
  SwsContextPtr context(sws_alloc_context());
  if (!context) return context;
  SwsContext* s = context.get();
  av_opt_set_int(s, "srcw", sourceWidth, 0);
  av_opt_set_int(s, "srch", sourceHeight, 0);
  av_opt_set_int(s, "src_format", sourceFormat, 0);
  av_opt_set_int(s, "dstw", width, 0);
  av_opt_set_int(s, "dsth", height, 0);
  av_opt_set_int(s, "dst_format", format, 0);
  av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(s, "threads", 0, 0);  // one slice per core, as the ffmpeg program scales
  av_opt_set_int(s, "src_range", sourceFull ? 1 : 0, 0);
  av_opt_set_int(s, "dst_range", targetFull ? 1 : 0, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) return nullptr;
  // The options above carry the ranges but no matrices; those go in here. Brightness 0 with
  // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the levels
  // unadjusted.
  sws_setColorspaceDetails(s, sws_getCoefficients(sourceMatrix), sourceFull ? 1 : 0, sws_getCoefficients(targetMatrix),
                           targetFull ? 1 : 0, 0, 1 << 16, 1 << 16);
  return context;
}

}  // namespace

FrameScaler::FrameScaler(int width, int height, AVPixelFormat format, AVColorRange outputRange,
                         ColourDescription outputColour)
    : width_(width), height_(height), format_(format), range_(outputRange), colour_(outputColour) {}

int FrameScaler::scale(const AVFrame* source, AVFrame* target) {
  const bool sourceRGB = isRGB(static_cast<AVPixelFormat>(source->format));
  const bool targetRGB = isRGB(format_);
  const ColourDescription sourceColour = ColourDescription::of(source).resolved(source->height);
  // The matrix the output's YCbCr is made with.
  AVColorSpace targetMatrix = sourceRGB ? AVCOL_SPC_BT709 : sourceColour.matrix;
  if (colour_.matrix != AVCOL_SPC_UNSPECIFIED) targetMatrix = colour_.resolved(height_).matrix;
  // An RGB source has no YCbCr matrix of its own, so both sides get the output's matrix and
  // convertMatrix stays false.
  const int matrix = swsMatrix(sourceRGB ? targetMatrix : sourceColour.matrix);
  const int outMatrix = swsMatrix(targetMatrix);
  const bool convertMatrix = !sourceRGB && !targetRGB && matrix != outMatrix;
  const bool sourceFull = isFullRange(source);
  const bool targetFull = targetRGB || range_ == AVCOL_RANGE_JPEG;
  // The SWS_CS values used here are below 16, so each pair of matrices gets its own number: ITU601
  // (5) to ITU709 (1) gives 81, the reverse 21.
  const int key[5] = {source->width, source->height, source->format, sourceFull ? 1 : 0, matrix * 16 + outMatrix};
  if (!context_ || !std::equal(key, key + 5, key_)) {
    toOutput_.reset();
    rgb_.reset();
    if (convertMatrix) {
      // The first leg does the resizing and decodes with the source's matrix; the second works at
      // equal size and encodes with the output's.
      context_ = makeContext(source->width, source->height, source->format, sourceFull, matrix, width_, height_,
                             AV_PIX_FMT_GBRP16, true, matrix);
      toOutput_ = makeContext(width_, height_, AV_PIX_FMT_GBRP16, true, outMatrix, width_, height_, format_, targetFull,
                              outMatrix);
      rgb_.reset(av_frame_alloc());
      if (!rgb_) return AVERROR(ENOMEM);
      rgb_->format = AV_PIX_FMT_GBRP16;
      rgb_->width = width_;
      rgb_->height = height_;
      if (!context_ || !toOutput_ || av_frame_get_buffer(rgb_.get(), 64) < 0) {
        // The rebuild test looks at context_, so clearing it makes the next call start afresh
        // instead of scaling with an incomplete set.
        context_.reset();
        return AVERROR(EINVAL);
      }
    } else {
      context_ = makeContext(source->width, source->height, source->format, sourceFull, matrix, width_, height_, format_,
                             targetFull, matrix);
      if (!context_) return AVERROR(EINVAL);
    }
    std::copy(key, key + 5, key_);
  }
  int result = 0;
  if (convertMatrix) {
    result = sws_scale_frame(context_.get(), rgb_.get(), source);
    if (result >= 0) result = sws_scale_frame(toOutput_.get(), target, rgb_.get());
  } else {
    result = sws_scale_frame(context_.get(), target, source);
  }
  if (result < 0) return result;
  // Only the matrix can have changed on the way; primaries and transfer are still the source's.
  ColourDescription{targetRGB ? AVCOL_SPC_RGB : targetMatrix, sourceColour.primaries, sourceColour.transfer}.tag(target);
  return 0;
}
