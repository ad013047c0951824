// DNG stills: the dummy JPEG header in front of the TIFF file, the sub-IFDs, strips and affine tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "meta/exif_parser.h"
#include "tests/meta/thrown_message.h"
#include "tests/support/camera_note.h"
#include "tests/support/param_name.h"

using testsupport::ByteOrder;
using testsupport::Bytes;
using testsupport::CameraNote;
using testsupport::DngParts;
namespace tiff = testsupport::tiff;

namespace {

// Puts the dummy JPEG header in front of a bare TIFF file, which is the layout attachDNG() is
// given throughout these tests. The TIFF header then starts at index header.size(), and offsets
// stored inside the DNG are 12 short of the index into the returned bytes.
Bytes withDummyHeader(const Bytes& dng) {
  // Sized once and filled in place (GCC 12 misreads a growing insert here as out of bounds).
  const auto& header = ExifParser::DNG_dummyHeader;
  Bytes all(header.size() + dng.size());
  std::copy(header.begin(), header.end(), all.begin());
  // Iterator arithmetic takes a signed difference while size() is unsigned, hence the cast.
  std::copy(dng.begin(), dng.end(), all.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return all;
}

// The tables differ in both length and fill byte, so a parser that mixed them up would fail on
// either. fullCameraNote() alone has no tables, which the "no affine tables" case relies on.
CameraNote dngNote() {
  CameraNote note = testsupport::fullCameraNote();
  note.affineTable1 = Bytes(40, 0xA1);
  note.affineTable2 = Bytes(24, 0xA2);
  return note;
}

}  // namespace

TEST(ExifDng, LocatesSubIfdsStripsAndAffineTables) {
  DngParts parts;
  // Both strip values need more than 16 bits and differ from each other, so a truncated or swapped
  // read shows.
  parts.stripOffset = 0x12345;
  parts.stripByteCount = 0x6789A;
  const Bytes bytes = withDummyHeader(testsupport::cameraDng(dngNote(), parts));
  ExifParser parser;
  parser.attachDNG(bytes.data(), bytes.size());
  EXPECT_EQ(parser.tiffHeaderOffset(), 12u);
  // Offset 0 is the TIFF header itself, so no located sub-IFD can have it.
  EXPECT_NE(parser.subIFD(0), 0u);
  EXPECT_NE(parser.subIFD(1), 0u);
  EXPECT_EQ(parser.stripOffset(), 0x12345u);
  EXPECT_EQ(parser.stripByteCount(), 0x6789Au);
  EXPECT_EQ(parser.affineTable1Length(), 40u);
  EXPECT_EQ(parser.affineTable2Length(), 24u);
  // The table offsets count from the TIFF header.
  EXPECT_EQ(bytes[12 + parser.affineTable1Offset()], 0xA1);
  // Index 23 is the last byte of the 24-byte table, so this checks its far end, while table 1 is
  // checked at its start.
  EXPECT_EQ(bytes[12 + parser.affineTable2Offset() + 23], 0xA2);

  ExifParser::OMNIRA r;
  parser.readOMNIRA(r);
  // Going through c_str() drops the terminating zero that the stored string keeps.
  EXPECT_EQ(std::string(r.model.c_str()), "KESTO OMNIRA Kite");
  EXPECT_TRUE(r.stitching.isValid());

  testing::internal::CaptureStdout();
  parser.dumpRMKN();
  const std::string out = testing::internal::GetCapturedStdout();
  // The number in parentheses is the entry count of the IFD.
  EXPECT_NE(out.find("\nSubIFDs[0] (1)\n"), std::string::npos);
  EXPECT_NE(out.find("\nSubIFDs[1] (3)\n"), std::string::npos);
}

TEST(ExifDng, SubIfdSeekNeedsAttachDng) {
  const Bytes jpeg = testsupport::cameraJpeg(testsupport::fullCameraNote());
  ExifParser parser;
  parser.attachBytes(jpeg.data(), jpeg.size());
  EXPECT_EQ(thrown([&] { parser.seekToSubIFD(0); }), "Only attachDNG() or No SubIFDs entry.");
  // An index beyond the two sub-IFDs gets the same message as index 0 when the data came in
  // through attachBytes().
  EXPECT_EQ(thrown([&] { parser.seekToSubIFD(7); }), "Only attachDNG() or No SubIFDs entry.");
}

// The file is built by a function, so the work happens inside the running test and not while the
// parameters are registered. The text in what also becomes the test name, so it must be unique
// within the suite.
struct DngCase {
  const char* what;
  std::function<Bytes()> make;
  const char* message;
  friend void PrintTo(const DngCase& c, std::ostream* os) { *os << c.what; }
};

class DngErrors : public testing::TestWithParam<DngCase> {};

TEST_P(DngErrors, ThrowTheirMessage) {
  const Bytes bytes = withDummyHeader(GetParam().make());
  ExifParser parser;
  // The whole message is compared, and attachDNG() itself must throw it: no later seek or read is
  // made.
  EXPECT_EQ(thrown([&] { parser.attachDNG(bytes.data(), bytes.size()); }), GetParam().message) << GetParam().what;
}

namespace {

// A DNG whose product IFD gets one more entry.
Bytes dngWithProductEntry(CameraNote note, uint16_t tag, uint16_t type) {
  testsupport::TiffBuilder t(ByteOrder::Big);
  const testsupport::NoteIfds ids = testsupport::addCameraNote(t, note);
  const auto sub0 = t.addIfd();
  const auto sub1 = t.addIfd();
  // These two sub-IFDs carry just enough to pass the SubIFDs and strip checks, so the added
  // product entry is what fails.
  t.longValue(sub0, 0x00FE, 1);
  t.longValue(sub1, 0x0111, 1);
  t.longValue(sub1, 0x0117, 1);
  t.pointers(ids.ifd0, 0x014A, {sub0, sub1});
  t.entry(ids.product, tag, type, 4, 0);
  return t.build();
}

Bytes dngWithStrip(uint16_t tag, uint16_t type, uint32_t count) {
  testsupport::TiffBuilder t(ByteOrder::Big);
  const testsupport::NoteIfds ids = testsupport::addCameraNote(t, dngNote());
  const auto sub0 = t.addIfd();
  const auto sub1 = t.addIfd();
  t.longValue(sub0, 0x00FE, 1);
  // The entry under test goes in ahead of the valid ones. Lookup takes the first match in file
  // order, so the valid entry with the same tag further down does not hide it.
  t.entry(sub1, tag, type, count, 1);
  t.longValue(sub1, 0x0111, 1);
  t.longValue(sub1, 0x0117, 1);
  t.pointers(ids.ifd0, 0x014A, {sub0, sub1});
  return t.build();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Entries, DngErrors,
    testing::Values(
        DngCase{"no SubIFDs",
                [] {
                  DngParts p;
                  p.withSubIfds = false;
                  return testsupport::cameraDng(dngNote(), p);
                },
                "SubIFDs(0x014A) not found."},
        DngCase{"three SubIFDs",
                [] {
                  DngParts p;
                  p.subIfdCount = 3;
                  return testsupport::cameraDng(dngNote(), p);
                },
                "Invalid 0th SubIFDs. require length = 2"},
        DngCase{"no strips",
                [] {
                  DngParts p;
                  p.withStrips = false;
                  return testsupport::cameraDng(dngNote(), p);
                },
                "SubIFDs[1] of StripOffSets(0x0111), StripByteCounts(0x0117) not found."},
        DngCase{"strip offsets as SHORT", [] { return dngWithStrip(0x0111, tiff::kShort, 1); },
                "Invalid StripOffSets(0x0111)"},
        DngCase{"two strip byte counts", [] { return dngWithStrip(0x0117, tiff::kLong, 2); },
                "Invalid StripByteCounts(0x0117)"},
        DngCase{"no affine tables", [] { return testsupport::cameraDng(testsupport::fullCameraNote()); },
                "TavrelIFD of StitchingAffineTable1(0x0201), StitchingAffineTable2(0x0202) not found."},
        DngCase{"affine table 1 typed LONG",
                [] { return dngWithProductEntry(testsupport::fullCameraNote(), 0x0201, tiff::kLong); },
                "Invalid StitchingAffineTable1(0x0201)"},
        DngCase{"affine table 2 typed ASCII",
                [] {
                  CameraNote n = testsupport::fullCameraNote();
                  // Table 1 has to be valid here, or its own message would come first.
                  n.affineTable1 = Bytes(8, 1);
                  return dngWithProductEntry(n, 0x0202, tiff::kAscii);
                },
                "Invalid StitchingAffineTable2(0x0202)"},
        DngCase{"no maker note",
                [] {
                  testsupport::TiffBuilder b(ByteOrder::Big);
                  // This file lacks SubIFDs as well, yet the EXIF message is expected: the EXIF
                  // lookup comes before the SubIFDs check.
                  b.ascii(b.addIfd(), 0x0110, "model");
                  return b.build();
                },
                "EXIF-IFD(0x8769) not found."},
        DngCase{"SubIFD offsets past the end",
                [] {
                  testsupport::TiffBuilder b(ByteOrder::Big);
                  const testsupport::NoteIfds ids = testsupport::addCameraNote(b, dngNote());
                  // Two LONGs take 8 bytes and do not fit the 4-byte value field, so the value is
                  // an offset. Type and count are right, and only following the offset fails.
                  b.entry(ids.ifd0, 0x014A, tiff::kLong, 2, 0xFFFFFF00);
                  return b.build();
                },
                "Invalid position"}),
    [](const testing::TestParamInfo<DngCase>& p) { return testsupport::paramName(p.param.what); });
