/*
 * Finds the first sample by reading the front entry of each sample table. Size and description
 * come from boxes already in memory; just the chunk offset is fetched from the file.
 */
#include "mp4/first_sample.h"

#include "mp4/bin_file.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

// On false, sample may already hold a size and description index, because the offset checks come
// last.
bool firstSampleOf(GLTK::FileIO& file, const NestedBox& stbl, SampleSpan& sample) {
  const auto* stsz = dynamic_cast<const STSZ*>(stbl.findFirst("stsz"));
  const auto* stsc = dynamic_cast<const STSC*>(stbl.findFirst("stsc"));
  if (stsz == nullptr || stsc == nullptr || stsz->sampleCount() == 0 || stsc->entries().empty()) return false;
  const STSC::StscEntry& run = stsc->entries().front();
  // A chunk's first sample starts at the chunk's own offset, so the front offset entry is the
  // answer just when the first run begins at chunk 1 and holds a sample.
  if (run.firstChunk != 1 || run.samplesPerChunk == 0) return false;
  // A nonzero common size applies to the whole track; per-sample sizes count just when it is 0.
  if (stsz->sampleSize() != 0) {
    sample.size = stsz->sampleSize();
  } else {
    if (stsz->sampleSizes().empty()) return false;
    sample.size = stsz->sampleSizes().front();
  }
  sample.descriptionIndex = run.sampleDescriptionIndex;

  const auto* offsets = dynamic_cast<const STCO*>(stbl.findFirst("stco"));
  if (offsets == nullptr) offsets = dynamic_cast<const STCO*>(stbl.findFirst("co64"));
  if (offsets == nullptr || offsets->entryCount() == 0) return false;
  const uint32_t width = offsets->entrySize();
  // The entry must lie inside its box, not only inside the file.
  if (offsets->tablePosition() > offsets->end() || offsets->end() - offsets->tablePosition() < width) return false;
  uint8_t entry[8] = {};
  if (!file.seek_set(offsets->tablePosition()) || file.read(entry, width) != static_cast<int64_t>(width)) return false;
  sample.offset = width == 8 ? be64(entry) : be32(entry);
  return true;
}

}  // namespace MP4
