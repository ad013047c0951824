// The camera's maker note as it stands in the movie's "moov.udta.RMKN" box: either a complete TIFF
// structure (IFD0 → EXIF IFD → maker note → product IFD) or the bare maker note (signature "Kesto"
// and three zero bytes, then the maker-note directory, offsets counted from the signature), always
// big-endian as the camera writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camsynth {

enum class MakerNoteForm { Tiff, Bare };

struct StitchingGeometry {
  int convertVersion = 1;
  int fishImgCenterX = 0, fishImgCenterY = 0;
  int fishMovCenterX = 0, fishMovCenterY = 0;
  double samplingRate = 1.0;
};

struct MakerNoteFields {
  std::string model = "KESTO OMNIRA Kite";  // IFD0 (TIFF form only)
  std::string software = "OMNIRA camsynth 1.0";
  std::string version = "01.20.00";
  std::string serialNumber = "CS000001";
  int projectionType = 2;         // dual-fisheye
  int hdr = 0;
  double zenithRoll = 0;          // degrees, SRATIONAL
  double zenithPitch = 0;
  double compass = 0;             // degrees, RATIONAL, written in [0, 360)
  int aAcc = 0;
  int topBottomCorrection = 1;    // tag 0x0007; negative leaves the tag out
  int stabilization = 0;          // tag 0x1014; negative leaves the tag out
  int quality = 0;                // tag 0x1000 of the maker-note directory
  std::optional<StitchingGeometry> stitching;
};

// Tags of the directories written.
namespace MakerNoteTag {
inline constexpr uint16_t kModel = 0x0110, kSoftware = 0x0131, kExifPointer = 0x8769, kMakerNote = 0x927C;
inline constexpr uint16_t kVersion = 0x0002, kSerialNumber = 0x0005, kQuality = 0x1000, kProductPointer = 0x4001;
inline constexpr uint16_t kProjectionType = 0x0001, kHdr = 0x0002, kZenith = 0x0003, kCompass = 0x0004, kAAcc = 0x0005,
                          kTopBottomCorrection = 0x0007, kStabilization = 0x1014, kConvertVersion = 0x0203,
                          kFishImgCenter = 0x0204, kFishMovCenter = 0x0205, kSamplingRate = 0x0206;
}  // namespace MakerNoteTag

// The payload of the RMKN box (without the 8-byte box header).
std::vector<uint8_t> buildMakerNote(const MakerNoteFields& fields, MakerNoteForm form);

// Angles are stored as fractions with this denominator.
inline constexpr int32_t kAngleDenominator = 1000;
inline constexpr uint32_t kRateDenominator = 1000000;

}  // namespace camsynth
