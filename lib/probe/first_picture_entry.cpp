// The decoding module's one entry: the linked-in description behind a C name for dlsym.
#include "probe/first_picture.h"

extern "C" __attribute__((visibility("default"))) int omnira_first_picture_describe(const char* path, int32_t* width,
                                                                                     int32_t* height, float* frameRate) {
  if (path == nullptr || width == nullptr || height == nullptr || frameRate == nullptr) return 0;
  const FirstPicture::Description d = FirstPicture::describe(path);
  *width = d.width;
  *height = d.height;
  *frameRate = d.frameRate;
  return d.described ? 1 : 0;
}
