// libpng through its simplified API, which needs no setjmp handling of our own.
#include "tools/camsynth/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace camsynth {

// Moves 8-bit RGB pictures to and from PNG files, with rows packed at three bytes per pixel.
// Writing goes to a ".tmp" file beside the target, which is renamed only once complete and removed
// on failure.
bool writePng(const std::string& path, const RgbImage& image, std::string& error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const std::string temporary = path + ".tmp";
  if (!png_image_write_to_file(&png, temporary.c_str(), 0, image.pixels.data(), image.width * 3, nullptr)) {
    error = "cannot write " + temporary + ": " + png.message;
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path;
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A file that cannot be opened leaves the image untouched, but after a decoding failure it has
// already been resized.
bool readPng(const std::string& path, RgbImage& image, std::string& error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = "cannot read " + path + ": " + png.message;
    return false;
  }
  // Set after the header is read, which fills in the file's own format, so that libpng converts
  // other colour types to RGB.
  png.format = PNG_FORMAT_RGB;
  image.resize(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), image.width * 3, nullptr)) {
    error = "cannot decode " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace camsynth
