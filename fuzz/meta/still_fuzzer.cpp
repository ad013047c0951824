// Fuzzes the maker-note parser on stills: the bytes as a JPEG (the marker walk), and the same bytes as
// a DNG behind the 12-byte dummy header (sub-IFDs, strips, affine tables), each read and dumped.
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
    parser.attachBytes(data, size);
    parser.readOMNIRA(record);
  } catch (const ExifError&) {
  }
  try {
    parser.dumpRMKN();
  } catch (const ExifError&) {
  }

  std::vector<uint8_t> dng(ExifParser::DNG_dummyHeader.begin(), ExifParser::DNG_dummyHeader.end());
  dng.insert(dng.end(), data, data + size);
  try {
    parser.attachDNG(dng.data(), dng.size());
  } catch (const ExifError&) {
  }
  try {
    parser.readOMNIRA(record);
    parser.seekToSubIFD(0);
    parser.dumpRMKN();
  } catch (const ExifError&) {
  }
  return 0;
}
