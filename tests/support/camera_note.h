// The camera's maker note as a record of optional values, and the containers that carry it: the RMKN
// box payload in its two forms (bare maker note, big-endian; full TIFF structure, either byte order),
// a JPEG with an Exif APP1 segment, and a DNG-like TIFF with sub-IFDs and affine tables.
// A value left empty is simply not written, so tests choose exactly which tags a note has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace testsupport {

// "Kesto" and three zero bytes, in front of the maker-note IFD.
Bytes kestoSignature();

struct CameraNote {
  // IFD0
  std::optional<std::string> model;     // 0x0110
  std::optional<std::string> software;  // 0x0131
  // maker-note IFD
  std::optional<std::string> version;       // 0x0002
  std::optional<std::string> serialNumber;  // 0x0005
  std::optional<uint16_t> vQuality;         // 0x1000
  // product IFD (pointer 0x4001 in the maker-note IFD)
  std::optional<uint16_t> type;                                    // 0x0001
  std::optional<uint16_t> hdr;                                     // 0x0002
  std::optional<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>> zenith;  // 0x0003 roll, pitch
  std::optional<std::pair<uint32_t, uint32_t>> compass;            // 0x0004
  std::optional<uint16_t> aAcc;                                    // 0x0005
  std::optional<uint16_t> adjZenith;                               // 0x0007
  std::optional<uint16_t> stabilize;                               // 0x1014
  std::optional<std::array<std::pair<int32_t, int32_t>, 3>> legacyStabilization;  // 0x0109 SRATIONAL[3]
  std::optional<uint16_t> convertVersion;                          // 0x0203
  std::optional<std::array<uint16_t, 2>> fishImgCenter;            // 0x0204
  std::optional<std::array<uint16_t, 2>> fishMovCenter;            // 0x0205
  std::optional<std::pair<uint32_t, uint32_t>> samplingRate;       // 0x0206
  std::optional<Bytes> affineTable1;                               // 0x0201 UNDEFINED
  std::optional<Bytes> affineTable2;                               // 0x0202 UNDEFINED
  bool withProductIfd = true;
};

// A rational from a decimal value (denominator 1000).
std::pair<int32_t, int32_t> srational(double v);

// Where the IFDs of a note ended up in a TiffBuilder.
struct NoteIfds {
  TiffBuilder::Ifd ifd0, exif, makerNote, product;
};

// Adds IFD0, the EXIF IFD, the maker note and the product IFD to a builder with a TIFF header; further
// entries (sub-IFDs, strips) may be added to the returned IFDs before build().
NoteIfds addCameraNote(TiffBuilder& tiff, const CameraNote& note);
// Adds only the maker-note and product IFDs, the first with the signature as prefix.
void addMakerNoteIfds(TiffBuilder& tiff, const CameraNote& note, TiffBuilder::Ifd& makerNote,
                      TiffBuilder::Ifd& product);

// RMKN payloads.
Bytes rmknTiff(const CameraNote& note, ByteOrder order = ByteOrder::Big);
Bytes rmknBare(const CameraNote& note);

// JPEG pieces: SOI, a segment with its length, the Exif APP1, SOS with a few bytes, EOI.
Bytes jpegSegment(uint16_t marker, const Bytes& payload);
Bytes jfifSegment();
Bytes exifSegment(const Bytes& tiff);
// SOI, the given segments, then SOS and EOI.
Bytes jpegFile(const std::vector<Bytes>& segments);
// A still as the camera writes it: SOI, optionally JFIF, Exif with the note, SOS, EOI.
Bytes cameraJpeg(const CameraNote& note, ByteOrder order = ByteOrder::Big, bool withJfif = true);

// A DNG-like TIFF: the note's IFDs, IFD0 tag 0x014A pointing at two sub-IFDs, sub-IFD 1 with
// StripOffsets and StripByteCounts. The caller prepends ExifParser's 12-byte dummy header.
struct DngParts {
  uint32_t stripOffset = 0x1000;
  uint32_t stripByteCount = 0x2000;
  bool withSubIfds = true;
  bool withStrips = true;
  uint32_t subIfdCount = 2;  // the count of tag 0x014A
};
Bytes cameraDng(const CameraNote& note, const DngParts& parts = {}, ByteOrder order = ByteOrder::Big);

// A note with every value set, as a recent camera writes it.
CameraNote fullCameraNote();

}  // namespace testsupport
