/*
 * Asks a GLTKVideoReader to describe the movie at a path and returns its answer as a
 * FirstPicture::Description.
 */
#include <cmath>

#include "media/video_reader.h"
#include "probe/first_picture.h"

namespace FirstPicture {

Description describe(const std::string& path, const MP4::Container*) {
  Description description;
  GLTKVideoReader reader;
  MediaSize size{-1, -1};
  MediaTime length;
  float rate = 0;
  description.described = reader.describeSource(path, size, length, rate);
  description.frameRate = rate;
  // The size counts only on success, while the rate above is passed on either way.
  if (description.described) {
    description.width = static_cast<int32_t>(std::trunc(size.width));
    description.height = static_cast<int32_t>(std::trunc(size.height));
  }
  return description;
}

}  // namespace FirstPicture
