// The first picture of a movie through the media reader, scaled on decoding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gltk/wchar.h"
#include "media/video_reader.h"
#include "stitcher/engine/thumbnailer.h"

// Decodes a single picture and copies it out of the reader's buffer; the result stays empty when
// no usable picture is delivered.
std::optional<RGBAImage> buildFrame(const std::wstring& moviePath, int maxWidth, int maxHeight) {
  const std::string path = GLTK::wchar::wcs2mbs(moviePath);
  GLTKVideoReader reader;
  MediaSize size{0, 0};
  MediaTime duration = MediaTime::zero();
  float frameRate = 0;
  // Written as negated comparisons so that a NaN size is rejected as well.
  if (!reader.describeSource(path, size, duration, frameRate) || !(size.width >= 1) || !(size.height >= 1)) {
    return std::nullopt;
  }
  MediaSize play{0, 0};  // keep the source size
  if (maxWidth > 0 && maxHeight > 0 && (size.width > maxWidth || size.height > maxHeight)) {
    // The smaller ratio makes both sides fit. Each side is then rounded down to an even number, at
    // least 2: 1000 × 500 in a 250 × 125 box gives scale 0.25 and 250 × 124.
    const double scale = std::min(maxWidth / size.width, maxHeight / size.height);
    play.width = std::max(2.0, 2.0 * std::floor(size.width * scale / 2.0));
    play.height = std::max(2.0, 2.0 * std::floor(size.height * scale / 2.0));
  }
  reader.setPixelFormatType(PixelFormat::k32BGRA);
  if (!reader.start(path, play)) return std::nullopt;
  std::optional<RGBAImage> image;
  reader.loadNextFrame([&](const PixelBufferRef& buffer, MediaTime) {
    if (!buffer || buffer->pixelFormatType() != PixelFormat::k32BGRA) return;
    RGBAImage picture;
    picture.width = buffer->width();
    picture.height = buffer->height();
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    for (int r = 0; r < picture.height; ++r) {
      // Source rows are stepped by bytesPerRow, which may exceed width × 4, while the destination
      // rows are packed.
      const uint8_t* s = buffer->baseAddress() + buffer->bytesPerRow() * static_cast<size_t>(r);
      uint8_t* d = &picture.pixels[static_cast<size_t>(r) * picture.width * 4];
      for (int c = 0; c < picture.width; ++c, s += 4, d += 4) {
        // BGRA becomes RGBA by swapping bytes 0 and 2; alpha is forced to opaque.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
    }
    image = std::move(picture);
  });
  reader.stop();
  return image;
}
