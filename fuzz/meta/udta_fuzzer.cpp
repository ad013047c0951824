// Fuzzes the in-memory rewrite of a copied user-data box: any bytes as the source's "udta" (children
// with any sizes, maker notes, thumbnails and sensor boxes of any content), a trim window from the
// first bytes, and a thumbnail maker that fills whatever room it is given. Nothing may be read or
// written outside the copy, and its size never changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "meta/meta_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t start = 0, count = 0;
  std::memcpy(&start, data, 4);
  std::memcpy(&count, data + 4, 4);
  MetaBuilder builder("fuzz");
  builder.topBottomCorrection = 1;
  builder.stabilization = 5;
  builder.trimStream(start % 64, count % 64);
  builder.thumbnailMaker = [](const std::wstring&, ByteArray& jpeg, int, size_t budget) {
    jpeg.resize(budget);
    if (budget > 0) std::memset(jpeg.data(), 0xD8, static_cast<size_t>(budget));
    return budget % 2 == 0;
  };
  ByteArray udta(data + 8, size - 8);
  builder.rewriteUdtaCopy(udta, L"/nonexistent.mp4");
  if (udta.size() != size - 8) std::abort();
  return 0;
}
