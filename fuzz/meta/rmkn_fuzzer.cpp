// Fuzzes the maker-note parser on RMKN payloads: attach in either form, read the record, dump every
// level, and run the three in-place updaters on a copy (they must write only inside the payload).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "meta/exif_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ExifParser parser;
  ExifParser::OMNIRA record;
  try {
    parser.attachRMKN(data, size);
    parser.readOMNIRA(record);
  } catch (const ExifError&) {
  }
  try {
    parser.dumpRMKN();
  } catch (const ExifError&) {
  }
  // The updaters get exactly the payload's bytes, in a buffer of that size.
  std::vector<uint8_t> copy(data, data + size);
  try {
    ExifParser::updateProjectionType(copy.data(), copy.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
  } catch (const ExifError&) {
  }
  try {
    ExifParser::updateSphereAdjZenith(copy.data(), copy.size(), ExifParser::TOPBOTTOM_CORRECTION_NONE);
  } catch (const ExifError&) {
  }
  try {
    ExifParser::updateVideoStabilization(copy.data(), copy.size(), ExifParser::VIDEO_STABILIZATION_YAW_2);
  } catch (const ExifError&) {
  }
  return 0;
}
