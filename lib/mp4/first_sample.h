// Where a track's first sample lies, from its sample table alone: enough to look at the first picture
// of a movie without reading the media data around it.
#pragma once

#include <cstdint>

#include "gltk/file_io.h"
#include "mp4/box.h"

namespace MP4 {

struct SampleSpan {
  uint64_t offset = 0;            // file offset of the sample's first byte
  uint32_t size = 0;              // bytes
  uint32_t descriptionIndex = 0;  // 1-based entry of stsd that describes it
};

// From stbl's stsz (first size), stsc (the run that covers chunk 1) and stco or co64 (chunk 1's offset,
// read through file). False when a table is missing, empty, cut off or does not start at chunk 1. The
// span itself is not checked against the file.
bool firstSampleOf(GLTK::FileIO& file, const NestedBox& stbl, SampleSpan& sample);

}  // namespace MP4
