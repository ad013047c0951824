// Maker-note fixtures on top of the TIFF builder.
#include "tests/support/camera_note.h"

#include <cmath>

namespace testsupport {

// Turns a record of optional camera values into TIFF structures and wraps them for different
// containers. One routine writes the maker-note and product directories; the full form puts the
// main and EXIF directories around them, while the bare form uses them alone. The JPEG functions
// then wrap a finished TIFF in segments, and the DNG function adds sub-directories to the same
// builder before it is built.
Bytes kestoSignature() { return {'K', 'e', 's', 't', 'o', 0, 0, 0}; }

// Rounds to three decimals: 12.3456 becomes 12346/1000. The value times 1000 must fit in 32 signed
// bits.
std::pair<int32_t, int32_t> srational(double v) { return {static_cast<int32_t>(std::lround(v * 1000)), 1000}; }

void addMakerNoteIfds(TiffBuilder& tiff, const CameraNote& note, TiffBuilder::Ifd& makerNote,
                      TiffBuilder::Ifd& product) {
  makerNote = tiff.addIfd(kestoSignature());
  if (note.version) tiff.ascii(makerNote, 0x0002, *note.version);
  if (note.serialNumber) tiff.ascii(makerNote, 0x0005, *note.serialNumber);
  if (note.vQuality) tiff.shorts(makerNote, 0x1000, {*note.vQuality});
  // Gives the caller a usable handle even without a product IFD: both outputs then name the
  // maker-note IFD, and product values set in the note are not written.
  product = makerNote;
  if (!note.withProductIfd) return;
  product = tiff.addIfd();
  tiff.pointer(makerNote, 0x4001, product);
  if (note.type) tiff.shorts(product, 0x0001, {*note.type});
  // These conditions test whether a value is present, not whether it is non-zero, so an hdr of 0
  // still writes its tag.
  if (note.hdr) tiff.shorts(product, 0x0002, {*note.hdr});
  if (note.zenith) tiff.srationals(product, 0x0003, {note.zenith->first, note.zenith->second});
  if (note.compass) tiff.rationals(product, 0x0004, {*note.compass});
  if (note.aAcc) tiff.shorts(product, 0x0005, {*note.aAcc});
  if (note.adjZenith) tiff.shorts(product, 0x0007, {*note.adjZenith});
  if (note.legacyStabilization) {
    const auto& v = *note.legacyStabilization;
    tiff.srationals(product, 0x0109, {v[0], v[1], v[2]});
  }
  if (note.stabilize) tiff.shorts(product, 0x1014, {*note.stabilize});
  if (note.affineTable1) tiff.undefined(product, 0x0201, *note.affineTable1);
  if (note.affineTable2) tiff.undefined(product, 0x0202, *note.affineTable2);
  if (note.convertVersion) tiff.shorts(product, 0x0203, {*note.convertVersion});
  if (note.fishImgCenter) tiff.shorts(product, 0x0204, {(*note.fishImgCenter)[0], (*note.fishImgCenter)[1]});
  if (note.fishMovCenter) tiff.shorts(product, 0x0205, {(*note.fishMovCenter)[0], (*note.fishMovCenter)[1]});
  if (note.samplingRate) tiff.rationals(product, 0x0206, {*note.samplingRate});
}

NoteIfds addCameraNote(TiffBuilder& tiff, const CameraNote& note) {
  NoteIfds ids{};
  ids.ifd0 = tiff.addIfd();
  ids.exif = tiff.addIfd();
  if (note.model) tiff.ascii(ids.ifd0, 0x0110, *note.model);
  if (note.software) tiff.ascii(ids.ifd0, 0x0131, *note.software);
  tiff.pointer(ids.ifd0, 0x8769, ids.exif);
  tiff.entry(ids.exif, 0x9000, tiff::kUndefined, 4, 0x30323331);  // ExifVersion, a neighbour to skip
  // Must come before the 0x927C pointer below, because this call sets the maker-note handle that
  // the pointer needs.
  addMakerNoteIfds(tiff, note, ids.makerNote, ids.product);
  tiff.pointer(ids.exif, 0x927C, ids.makerNote, tiff::kUndefined, 0);
  return ids;
}

Bytes rmknTiff(const CameraNote& note, ByteOrder order) {
  TiffBuilder tiff(order);
  addCameraNote(tiff, note);
  return tiff.build();
}

Bytes rmknBare(const CameraNote& note) {
  TiffBuilder tiff(ByteOrder::Big, false);
  TiffBuilder::Ifd makerNote, product;
  // The handles are required outputs and are not used afterwards. Model and software are left out,
  // as this form has no IFD0 to hold them.
  addMakerNoteIfds(tiff, note, makerNote, product);
  return tiff.build();
}

Bytes jpegSegment(uint16_t marker, const Bytes& payload) {
  Bytes out;
  put16(out, marker);
  // The length counts its own two bytes but not the marker: a 14-byte payload gives 16. Being 16
  // bits wide, it allows at most 65533 payload bytes.
  put16(out, static_cast<uint16_t>(payload.size() + 2));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes jfifSegment() { return jpegSegment(0xFFE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}); }

Bytes exifSegment(const Bytes& tiff) {
  // The TIFF structure starts after these six bytes, and its offsets count from there, not from
  // the start of the segment.
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return jpegSegment(0xFFE1, payload);
}

Bytes jpegFile(const std::vector<Bytes>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  const Bytes sos = jpegSegment(0xFFDA, {1, 1, 0, 0, 0x3F, 0});
  out.insert(out.end(), sos.begin(), sos.end());
  // Two bytes stand in for scan data, then comes EOI. Neither is 0xFF, so a reader looking for the
  // next marker finds EOI first.
  out.insert(out.end(), {0x12, 0x34, 0xFF, 0xD9});
  return out;
}

// The byte order applies only to the TIFF inside the Exif segment; JPEG markers and lengths stay
// big-endian.
Bytes cameraJpeg(const CameraNote& note, ByteOrder order, bool withJfif) {
  std::vector<Bytes> segments;
  if (withJfif) segments.push_back(jfifSegment());
  segments.push_back(exifSegment(rmknTiff(note, order)));
  return jpegFile(segments);
}

Bytes cameraDng(const CameraNote& note, const DngParts& parts, ByteOrder order) {
  TiffBuilder tiff(order);
  const NoteIfds ids = addCameraNote(tiff, note);
  if (parts.withSubIfds) {
    const TiffBuilder::Ifd sub0 = tiff.addIfd();
    const TiffBuilder::Ifd sub1 = tiff.addIfd();
    // In tag 0x00FE, 1 marks a reduced-size image and 0 the full one, so the strips below belong
    // to the full image.
    tiff.longValue(sub0, 0x00FE, 1);
    tiff.longValue(sub1, 0x00FE, 0);
    if (parts.withStrips) {
      tiff.longValue(sub1, 0x0111, parts.stripOffset);
      tiff.longValue(sub1, 0x0117, parts.stripByteCount);
    }
    // The count is passed separately from the two handles, so a test can declare a number other
    // than 2.
    tiff.pointers(ids.ifd0, 0x014A, {sub0, sub1}, tiff::kLong, parts.subIfdCount);
  }
  return tiff.build();
}

// legacyStabilization and both affine tables stay empty here, so a test that needs tags 0x0109,
// 0x0201 or 0x0202 must set them itself. The rationals read as 10 and -5.5 for zenith, 123.5 for
// compass and 2.5 for samplingRate.
CameraNote fullCameraNote() {
  CameraNote n;
  n.model = "KESTO OMNIRA Kite";
  n.software = "1.20.3";
  n.version = "v0102";
  n.serialNumber = "00118200";
  n.vQuality = 2;
  n.type = 2;
  n.hdr = 0;
  n.zenith = {{10000, 1000}, {-5500, 1000}};
  n.compass = {123500, 1000};
  n.aAcc = 3;
  n.adjZenith = 1;
  n.stabilize = 4;
  n.convertVersion = 1;
  n.fishImgCenter = {{1920, 1920}};
  n.fishMovCenter = {{960, 960}};
  n.samplingRate = {25, 10};
  return n;
}

}  // namespace testsupport
