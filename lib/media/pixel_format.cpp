// Mapping of the supported four-character codes onto FFmpeg pixel formats and colour ranges.
#include "media/pixel_format.h"

namespace PixelFormat {

Layout layoutOf(uint32_t pixelFormatType) {
  switch (pixelFormatType) {
    case k32BGRA: return {AV_PIX_FMT_BGRA, AVColorRange{}};  // RGB carries no range
    case k420YpCbCr8BiPlanarFullRange: return {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG};
    case k420YpCbCr8BiPlanarVideoRange: return {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG};
    case k420YpCbCr8Planar: return {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG};
    case k420YpCbCr8PlanarFullRange: return {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG};
    default: return {};
  }
}

}  // namespace PixelFormat
