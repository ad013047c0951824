// Picture conversion on libswscale, threaded like FFmpeg's own scale filter.
#include "media/frame_scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

bool isRGB(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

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

// The matrix the source's YCbCr was made with; untagged sources follow the usual rule of HD vs SD.
// RGB pictures become BT.709 YCbCr, which is what the writer tags its output with.
int matrixOf(const AVFrame* frame) {
  if (isRGB(static_cast<AVPixelFormat>(frame->format))) return SWS_CS_ITU709;
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

}  // namespace

FrameScaler::FrameScaler(int width, int height, AVPixelFormat format, AVColorRange outputRange)
    : width_(width), height_(height), format_(format), range_(outputRange) {}

int FrameScaler::scale(const AVFrame* source, AVFrame* target) {
  const int matrix = matrixOf(source);
  const bool sourceFull = isFullRange(source);
  const int key[5] = {source->width, source->height, source->format, sourceFull ? 1 : 0, matrix};
  if (!context_ || !std::equal(key, key + 5, key_)) {
    context_.reset(sws_alloc_context());
    if (!context_) return AVERROR(ENOMEM);
    SwsContext* s = context_.get();
    av_opt_set_int(s, "srcw", source->width, 0);
    av_opt_set_int(s, "srch", source->height, 0);
    av_opt_set_int(s, "src_format", source->format, 0);
    av_opt_set_int(s, "dstw", width_, 0);
    av_opt_set_int(s, "dsth", height_, 0);
    av_opt_set_int(s, "dst_format", format_, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(s, "threads", 0, 0);  // one slice per core, as the ffmpeg program scales
    // The ranges must be known before the set-up: with equal sizes libswscale would otherwise choose a
    // plain copy between the YCbCr layouts that keeps limited-range levels as they are.
    const bool targetFull = isRGB(format_) || range_ == AVCOL_RANGE_JPEG;
    av_opt_set_int(s, "src_range", sourceFull ? 1 : 0, 0);
    av_opt_set_int(s, "dst_range", targetFull ? 1 : 0, 0);
    const int made = sws_init_context(s, nullptr, nullptr);
    if (made < 0) {
      context_.reset();
      return made;
    }
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(s, coefficients, sourceFull ? 1 : 0, coefficients, targetFull ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    std::copy(key, key + 5, key_);
  }
  return sws_scale_frame(context_.get(), target, source);
}
