// The four-character pixel formats the programs ask for, and the FFmpeg layout behind each one.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace PixelFormat {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// 32-bit B, G, R, A bytes in memory order.
constexpr uint32_t k32BGRA = fourcc('B', 'G', 'R', 'A');                  // 0x42475241
// Bi-planar 4:2:0: a Y plane, then one interleaved CbCr plane (NV12). Full range is the stitcher's format.
constexpr uint32_t k420YpCbCr8BiPlanarFullRange = fourcc('4', '2', '0', 'f');   // 875704422
constexpr uint32_t k420YpCbCr8BiPlanarVideoRange = fourcc('4', '2', '0', 'v');  // 875704438
// Three-plane 4:2:0 (Y, Cb, Cr), limited and full range.
constexpr uint32_t k420YpCbCr8Planar = fourcc('y', '4', '2', '0');              // 2033463856
constexpr uint32_t k420YpCbCr8PlanarFullRange = fourcc('f', '4', '2', '0');

struct Layout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVColorRange range{};  // none for RGB
};

// AV_PIX_FMT_NONE for a code this build does not support.
Layout layoutOf(uint32_t pixelFormatType);

}  // namespace PixelFormat
