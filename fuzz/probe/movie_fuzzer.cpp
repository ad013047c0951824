// Fuzzes the probe program's movie report as the program runs it: any bytes as a movie file, through
// the source probe (the decoder included), the sensor streams, the yaw track, the optional fields, the
// report line, the record files and the maker-note dump.
#include <cstdint>
#include <string>

#include "fuzz/memory_movie.h"
#include "probe/meta_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryMovie& movie = MemoryMovie::instance();
  if (!movie.assign(data, size)) return 0;
  MetaReader reader;
  if (!reader.parse(movie.path())) return 0;
  MetaReader::RecordPaths paths{L"/dev/null", L"/dev/null", L"/dev/null"};
  reader.writeRecords(paths);
  reader.dumpToJSON();
  reader.dumpMovie();
  return 0;
}
