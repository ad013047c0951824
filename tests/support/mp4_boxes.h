// Typed MP4 boxes for fixtures, each appended to a BoxBuilder at its current nesting level, and a
// whole track. Field layouts follow ISO/IEC 14496-12 (and QuickTime for sowt and ©xyz).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/box_builder.h"

namespace testsupport::mp4 {

// "ftyp" with the given major brand and compatible brands.
void ftyp(BoxBuilder& b, std::string_view major = "isom", std::vector<std::string> compatible = {"isom", "avc1"});
// "mdat" holding the bytes.
void mdat(BoxBuilder& b, const Bytes& media);
// Version 1 writes the 64-bit times and duration.
void mvhd(BoxBuilder& b, uint8_t version, uint64_t creation, uint32_t timeScale, uint64_t duration);
// Width and height in pixels (written as 16.16; fractions allowed for tests of the truncation).
void tkhd(BoxBuilder& b, uint8_t version, uint64_t creation, double width, double height, uint32_t trackId = 1);
void mdhd(BoxBuilder& b, uint8_t version, uint64_t creation, uint32_t timeScale, uint64_t duration);
void hdlr(BoxBuilder& b, std::string_view handlerType, std::string_view name);

struct SttsEntry {
  uint32_t count, delta;
};
struct StscEntry {
  uint32_t firstChunk, samplesPerChunk, descriptionIndex;
};
void stts(BoxBuilder& b, const std::vector<SttsEntry>& entries);
void stsc(BoxBuilder& b, const std::vector<StscEntry>& entries);
// With sampleSize 0 the sizes are written one per sample; otherwise count samples of that size.
void stsz(BoxBuilder& b, uint32_t sampleSize, uint32_t count, const std::vector<uint32_t>& sizes = {});
void stco(BoxBuilder& b, const std::vector<uint32_t>& offsets);
void co64(BoxBuilder& b, const std::vector<uint64_t>& offsets);

// "avc1" visual sample entry with its avcC record (given raw).
void avc1(BoxBuilder& b, uint16_t width, uint16_t height, const Bytes& avcCRecord);
// "sowt" PCM entry in its basic 28-byte form; children (e.g. SA3D) come as raw box bytes.
void sowt(BoxBuilder& b, uint16_t channels, uint16_t sampleSize, uint32_t sampleRateWord,
          const Bytes& children = {}, uint16_t dataReferenceIndex = 1, uint16_t preDefined = 0);

// loci: language "und", empty name, role 0, then 16.16 longitude, latitude and optional altitude.
void loci(BoxBuilder& b, double longitude, double latitude, std::optional<double> altitude);
// ©xyz (type A9 78 79 7A): text length, language, text.
void xyz(BoxBuilder& b, std::string_view text, uint16_t language = 0x15C7);
// uuid box: 16-byte identifier, then the payload.
void uuid(BoxBuilder& b, const std::array<uint8_t, 16>& id, const Bytes& payload);

// Everything a track needs for the reader: tkhd, mdia (mdhd, hdlr, minf/stbl with one sample entry
// and the sample tables). `type` is "trak" or "RATR".
struct Track {
  std::string type = "trak";
  std::string handler = "vide";
  double width = 0, height = 0;
  uint64_t creation = 0;
  uint32_t timeScale = 1000;
  uint64_t duration = 0;
  Bytes sampleEntry;  // a whole box (avc1, sowt...); empty for none
  std::vector<SttsEntry> stts;
  std::vector<StscEntry> stsc;
  uint32_t sampleSize = 0;   // non-zero: sampleCount samples of this size
  uint32_t sampleCount = 0;
  std::vector<uint32_t> sampleSizes;
  std::vector<uint32_t> chunkOffsets;
  bool chunkOffsets64 = false;
};
void track(BoxBuilder& b, const Track& t);

// A track holding `records` spatial-audio containers of 32 bytes each, one after another, each with a
// RATR track that claims the rest of the file, then a plain uuid box of `tail` payload bytes. Every
// RATR runs past its container, so a reader that reads each list to its outer limit without remembering
// where it has been reads every later record once per path to it: twice the work for each record.
Bytes overrunningRecords(int records, size_t tail);

// The identifier of the spatial-audio container box.
inline constexpr std::array<uint8_t, 16> kSpatialDataUuid = {0x28, 0xF3, 0x11, 0xE2, 0xB7, 0x91, 0x4F, 0x6F,
                                                            0x94, 0xE2, 0x4F, 0x5D, 0xEA, 0xCB, 0x3C, 0x01};

}  // namespace testsupport::mp4
