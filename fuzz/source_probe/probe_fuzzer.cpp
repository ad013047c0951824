// Fuzzes the source probe's box steps: any bytes as a movie file, through the model, maker-note,
// codec, spherical-XML, XMP, gyroscope and bit-rate steps, and the element-text search on raw text.
// The decoder step is left to the media reader's own tests: it hands the file to FFmpeg.
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/tagscope.h"
#include "fuzz/memory_movie.h"
#include "mp4/container.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string found;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Tagscope::elementText(text, "x:CreatorTool", found);
  Tagscope::elementText(text, "t", found);

  const MemoryMovie& movie = MemoryMovie::instance();
  if (!movie.assign(data, size)) return 0;
  MP4::Container container;
  if (!container.attach(movie.path())) return 0;
  Tagscope scope;
  scope.readModel(container);
  scope.readRMKN(container);
  scope.readCodec(container);
  scope.readSphericalXML(container);
  scope.readXMP(container);
  scope.detectGyroData(container);
  scope.detectBitRate(container);
  scope.frameRate = static_cast<float>(size % 61);
  const uint32_t rate = scope.default_bitrate(static_cast<int32_t>(size % 5000) - 1, (size & 1) != 0);
  return rate == 1 ? 1 : 0;
}
