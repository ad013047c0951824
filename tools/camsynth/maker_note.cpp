// Maker-note layout: which tags go into which directory, and how angles become fractions.
#include "tools/camsynth/maker_note.h"

#include <cmath>
#include <memory>

#include "tools/camsynth/tiff_writer.h"

namespace camsynth {
namespace {

// Precedes the maker-note directory in both forms.
const std::vector<uint8_t> kSignature = {'K', 'e', 's', 't', 'o', 0, 0, 0};

// Builds the innermost directory, which makerNoteIfd links in. Optional tags are left out
// altogether instead of being written with a placeholder, so a reader can tell an absent value
// from 0.
std::shared_ptr<TiffIfd> productIfd(const MakerNoteFields& f) {
  namespace T = MakerNoteTag;
  auto ifd = std::make_shared<TiffIfd>();
  ifd->shorts(T::kProjectionType, {static_cast<uint16_t>(f.projectionType)});
  ifd->shorts(T::kHdr, {static_cast<uint16_t>(f.hdr)});
  // Rounds to thousandths of a degree: a roll of -12.3456 is stored as -12346/1000. The signed
  // type is needed because tilts can be negative.
  ifd->srationals(T::kZenith, {{static_cast<int32_t>(std::lround(f.zenithRoll * kAngleDenominator)), kAngleDenominator},
                               {static_cast<int32_t>(std::lround(f.zenithPitch * kAngleDenominator)), kAngleDenominator}});
  // fmod keeps the sign of its input, and the stored fraction is unsigned, so negative headings
  // are moved up one turn: -450 becomes -90, then 270.
  double compass = std::fmod(f.compass, 360.0);
  if (compass < 0) compass += 360.0;
  ifd->rationals(T::kCompass, {{static_cast<uint32_t>(std::lround(compass * kAngleDenominator)), kAngleDenominator}});
  ifd->shorts(T::kAAcc, {static_cast<uint16_t>(f.aAcc)});
  if (f.topBottomCorrection >= 0) ifd->shorts(T::kTopBottomCorrection, {static_cast<uint16_t>(f.topBottomCorrection)});
  if (f.stabilization >= 0) ifd->shorts(T::kStabilization, {static_cast<uint16_t>(f.stabilization)});
  // The four geometry tags are written together or not at all.
  if (f.stitching) {
    const StitchingGeometry& s = *f.stitching;
    ifd->shorts(T::kConvertVersion, {static_cast<uint16_t>(s.convertVersion)});
    ifd->shorts(T::kFishImgCenter, {static_cast<uint16_t>(s.fishImgCenterX), static_cast<uint16_t>(s.fishImgCenterY)});
    ifd->shorts(T::kFishMovCenter, {static_cast<uint16_t>(s.fishMovCenterX), static_cast<uint16_t>(s.fishMovCenterY)});
    // Uses the finer denominator of one million, so a rate of 1.0 is stored as 1000000/1000000.
    ifd->rationals(T::kSamplingRate, {{static_cast<uint32_t>(std::lround(s.samplingRate * kRateDenominator)), kRateDenominator}});
  }
  return ifd;
}

// Builds the directory that follows the signature, with the product directory attached as its
// child.
std::shared_ptr<TiffIfd> makerNoteIfd(const MakerNoteFields& f) {
  namespace T = MakerNoteTag;
  auto ifd = std::make_shared<TiffIfd>();
  ifd->ascii(T::kVersion, f.version);
  ifd->ascii(T::kSerialNumber, f.serialNumber);
  ifd->shorts(T::kQuality, {static_cast<uint16_t>(f.quality)});
  ifd->pointer(T::kProductPointer, productIfd(f));
  return ifd;
}

}  // namespace

// Assembles the directories from the inside out and serialises them with one write call on the
// outermost. Both forms share makerNoteIfd, so they carry the same maker-note fields; model and
// software appear only in the TIFF form.
std::vector<uint8_t> buildMakerNote(const MakerNoteFields& f, MakerNoteForm form) {
  namespace T = MakerNoteTag;
  std::vector<uint8_t> out;
  if (form == MakerNoteForm::Bare) {
    // The signature must be in the buffer before the directory is written, since offsets in this
    // form count from its first byte.
    out = kSignature;
    makerNoteIfd(f)->write(out, 0, true);
    return out;
  }
  auto exif = std::make_shared<TiffIfd>();
  // Here the signature and directory become the content of one EXIF tag, so the note is nested in
  // the TIFF structure instead of starting the payload.
  exif->blob(T::kMakerNote, kSignature, makerNoteIfd(f));
  TiffIfd ifd0;
  ifd0.ascii(T::kModel, f.model).ascii(T::kSoftware, f.software).pointer(T::kExifPointer, exif);
  // The header has to open the buffer because IFD0 is written after it; header and directories are
  // given the same flag so that they agree on big-endian order.
  out = tiffHeader(true);
  ifd0.write(out, 0, true);
  return out;
}

}  // namespace camsynth
