// Fuzzes the box tree reader: any bytes as a movie file, parsed, searched along the paths the programs
// use, and dumped. The file lives in memory (memfd) and is opened by path like a real movie.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/memory_movie.h"
#include "mp4/container.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryMovie& movie = MemoryMovie::instance();
  if (!movie.assign(data, size)) return 0;

  MP4::Container container;
  if (!container.attach(movie.path())) return 0;
  static const char* const kPaths[] = {
      "moov.mvhd", "moov.trak.tkhd", "moov.trak.mdia.mdhd", "moov.trak.mdia.minf.stbl.stsd.avc1.avcC",
      "moov.trak.mdia.minf.stbl.stsd.sowt.SA3D", "moov.udta.RMKN", "moov.udta.\xA9xyz", "moov.udta.loci",
      "uuid.RATR.mdia.minf.stbl.stsz", "uuid.RADT", "meta.hdlr", "moov.trak.mdia.minf.stbl.co64"};
  size_t visited = 0;
  for (const char* path : kPaths) {
    container.find(path, [&](const MP4::BOX& box) {
      visited += box.size() != 0;
      return true;
    });
  }
  container.if_not_found("moov", [&] { ++visited; });
  container.dump();
  // A second parse of the same file with a limit inside it, as the editors do.
  MP4::Container partial;
  partial.attach(movie.path(), size / 2);
  partial.dump();
  return visited == SIZE_MAX ? 1 : 0;
}
