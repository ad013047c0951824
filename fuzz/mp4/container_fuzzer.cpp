// Fuzzes the box tree reader: any bytes as a movie file, parsed, searched along the paths the programs
// use, and dumped. The file lives in memory (memfd) and is opened by path like a real movie.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mp4/container.h"

namespace {

int memoryFile = -1;
std::wstring memoryPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dump goes to standard output; keep libFuzzer's own report (standard error) readable.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  memoryFile = ::memfd_create("movie", 0);
  memoryPath = L"/proc/self/fd/" + std::to_wstring(memoryFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (::ftruncate(memoryFile, 0) != 0) return 0;
  if (size > 0 && ::pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  MP4::Container container;
  if (!container.attach(memoryPath)) return 0;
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
  partial.attach(memoryPath, size / 2);
  partial.dump();
  return visited == SIZE_MAX ? 1 : 0;
}
