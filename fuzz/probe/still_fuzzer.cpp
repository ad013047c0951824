// Fuzzes the probe program's still reports: any bytes as a JPEG or a DNG file (one target each), read,
// checked, reported and dumped as the program does it.
#include <cstdint>

#include "fuzz/memory_movie.h"
#include "probe/meta_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryMovie& still = MemoryMovie::instance();
  if (!still.assign(data, size)) return 0;
  MetaReader reader;
  constexpr bool isDNG = PROBE_STILL_DNG != 0;
  const bool ok = isDNG ? reader.parse_DNG(still.path(), true) : reader.parse_JPEG(still.path(), true);
  if (ok) reader.dumpToJSON_still(isDNG);
  return 0;
}
