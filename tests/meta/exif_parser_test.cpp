// Reading the maker-note record from its three containers: the JPEG walk, both RMKN forms, the typed
// entries and their messages, the compass correction, and the dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "meta/exif_parser.h"
#include "tests/meta/thrown_message.h"
#include "tests/support/camera_note.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"

using testsupport::ByteOrder;
using testsupport::Bytes;
using testsupport::CameraNote;
using testsupport::TiffBuilder;
namespace tiff = testsupport::tiff;

namespace {

// The flag picks the attach call: true for the RMKN forms, false for a JPEG. Parser and often the
// input bytes are gone once the caller looks at the record, so the record must own its strings.
// Exceptions pass through to the test.
ExifParser::OMNIRA readFrom(const Bytes& bytes, bool rmkn) {
  ExifParser parser;
  if (rmkn) {
    parser.attachRMKN(bytes.data(), bytes.size());
  } else {
    parser.attachBytes(bytes.data(), bytes.size());
  }
  ExifParser::OMNIRA record;
  parser.readOMNIRA(record);
  return record;
}

// Cuts at the first zero, since records keep the terminator as stored: the six bytes of "v0102"
// and its zero compare equal to "v0102".
std::string cstr(const std::string& stored) { return stored.c_str(); }

// These figures mirror testsupport::fullCameraNote() and must change with it. Model and software
// are left out because the bare maker note has neither, which lets all container forms share this
// check.
void expectFullNote(const ExifParser::OMNIRA& r) {
  EXPECT_EQ(r.version, std::string("v0102\0", 6));  // the terminating zero is kept as stored
  EXPECT_EQ(cstr(r.serialNumber), "00118200");
  EXPECT_EQ(r.vQuality, 2);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.hdr, 0);
  EXPECT_FLOAT_EQ(r.roll, 10.0f);
  EXPECT_FLOAT_EQ(r.pitch, -5.5f);
  EXPECT_FLOAT_EQ(r.yaw, 123.5f);
  // A pitch of -5.5 is not steep, so the compass equals the yaw even though the roll is 10.
  EXPECT_FLOAT_EQ(r.compass, 123.5f);
  EXPECT_EQ(r.aAcc, 3);
  EXPECT_EQ(r.adjZenith, 1);
  EXPECT_EQ(r.stabilize, 4);
  EXPECT_TRUE(r.stabilizeYaw);
  EXPECT_FALSE(r.stabilizeLockDir);
  EXPECT_TRUE(r.stabilizeOn);
  EXPECT_EQ(r.stitching.convertVersion, 1);
  EXPECT_EQ(r.stitching.fishImgCenter.x, 1920);
  EXPECT_EQ(r.stitching.fishImgCenter.y, 1920);
  EXPECT_EQ(r.stitching.fishMovCenter.x, 960);
  EXPECT_EQ(r.stitching.fishMovCenter.y, 960);
  EXPECT_FLOAT_EQ(r.stitching.samplingRate, 2.5f);
  EXPECT_TRUE(r.stitching.isValid());
}

// A bare maker note whose product IFD gets one extra entry after the note's own ones.
Bytes bareWithEntry(const CameraNote& note, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  TiffBuilder t(ByteOrder::Big, false);
  TiffBuilder::Ifd makerNote, product;
  // Fills in both IFD handles, so it has to run before the extra entry can be attached to product.
  testsupport::addMakerNoteIfds(t, note, makerNote, product);
  // Being last matters: the note's own entries are read first, and tests can tell what was stored
  // before the failure.
  t.entry(product, tag, type, count, value);
  return t.build();
}

}  // namespace

TEST(ExifParserJpeg, JfifThenExifYieldsTheWholeRecord) {
  const Bytes jpeg = testsupport::cameraJpeg(testsupport::fullCameraNote());
  const ExifParser::OMNIRA r = readFrom(jpeg, false);
  EXPECT_EQ(cstr(r.model), "KESTO OMNIRA Kite");
  EXPECT_EQ(cstr(r.software), "1.20.3");
  expectFullNote(r);
}

TEST(ExifParserJpeg, ExifAsFirstSegmentAndPaddingMarkers) {
  Bytes tiffBytes = testsupport::rmknTiff(testsupport::fullCameraNote());
  // 0xFFFF fill counts as a marker without a segment.
  Bytes jpeg = testsupport::jpegFile({Bytes{0xFF, 0xFF}, testsupport::jpegSegment(0xFFE1, {'X', 'M', 'P', 0, 0, 0, 1}),
                                      testsupport::exifSegment(tiffBytes)});
  ExifParser parser;
  parser.attachBytes(jpeg.data(), jpeg.size());
  parser.seekToIFD0();
  // The sum is SOI (2), fill (2), the first APP1 (marker 2, length 2, payload 7) and the Exif
  // segment's marker, length and six-byte identifier (10), so 25. The first APP1 must be passed
  // over because its payload is not Exif. The offset is asked for after seekToIFD0(), which does
  // the walk.
  EXPECT_EQ(parser.tiffHeaderOffset(), 2u + 2u + 11u + 10u);
  ExifParser::OMNIRA r;
  parser.readOMNIRA(r);
  expectFullNote(r);
}

// The text in what is both the printed form and the source of the test name, so two cases must not
// share it.
struct WalkCase {
  const char* what;
  Bytes bytes;
  const char* message;
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }
};

class JpegWalkErrors : public testing::TestWithParam<WalkCase> {};

TEST_P(JpegWalkErrors, ThrowTheirMessage) {
  ExifParser parser;
  // Attaching accepts any bytes, even none. The markers are first walked by the seek, so that is
  // where the error appears.
  parser.attachBytes(GetParam().bytes.data(), GetParam().bytes.size());
  EXPECT_EQ(thrown([&] { parser.seekToIFD0(); }), GetParam().message) << GetParam().what;
  // The parser stays usable: a later lookup walks again and fails the same way.
  EXPECT_EQ(thrown([&] { parser.seekToOMNIRA(); }), GetParam().message) << GetParam().what;
}

namespace {
// Places the Exif segment behind count JFIF segments, making it marker number count + 1 after SOI.
Bytes manyApp0(int count) {
  std::vector<Bytes> segments(static_cast<size_t>(count), testsupport::jfifSegment());
  segments.push_back(testsupport::exifSegment(testsupport::rmknTiff(testsupport::fullCameraNote())));
  return testsupport::jpegFile(segments);
}
}  // namespace

// Some cases turn on a number. The segment past the end claims 0x4000 bytes in an 8-byte file. A
// segment length counts its own two bytes, so 1 is too small and would set the walk down inside
// the length field. With 32 JFIF segments the Exif segment is the 33rd marker, one beyond the
// limit. The TIFF magic is 43 where 42 (0x002A) is required. Empty input fails on the first read,
// before SOI can be compared.
INSTANTIATE_TEST_SUITE_P(
    Markers, JpegWalkErrors,
    testing::Values(
        WalkCase{"not a JPEG", {0x89, 'P', 'N', 'G'}, "SOI(0xFFD8) not found."},
        WalkCase{"nothing attached", {}, "Invalid position"},
        WalkCase{"SOS first", testsupport::jpegFile({}), "Invalid SOS(0xFFDA) found."},
        WalkCase{"second SOI", {0xFF, 0xD8, 0xFF, 0xD8}, "Invalid SOI(0xFFD8) found."},
        WalkCase{"EOI", {0xFF, 0xD8, 0xFF, 0xD9}, "Invalid EOI(0xFFD9) found."},
        WalkCase{"not a marker", {0xFF, 0xD8, 0x12, 0x34}, "Unknown marker."},
        WalkCase{"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2}, "Invalid position"},
        WalkCase{"length below its own bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xE1}, "Invalid segment length."},
        WalkCase{"Exif after 32 markers", manyApp0(32), "Exif(APP1) not found."},
        WalkCase{"wrong TIFF magic",
                 testsupport::jpegFile({testsupport::exifSegment({'M', 'M', 0, 43, 0, 0, 0, 8})}),
                 "Invalid TIFF-ID(0x002A)."}),
    [](const testing::TestParamInfo<WalkCase>& p) { return testsupport::paramName(p.param.what); });

TEST(ExifParserJpeg, ExifWithinThirtyTwoMarkersIsFound) {
  // The other side of the limit: Exif is now the 32nd marker, the last one still looked at.
  const Bytes jpeg = manyApp0(31);
  EXPECT_EQ(cstr(readFrom(jpeg, false).model), "KESTO OMNIRA Kite");
}

TEST(ExifParserJpeg, LittleEndianReadsStringsButNotShorts) {
  const Bytes jpeg = testsupport::cameraJpeg(testsupport::fullCameraNote(), ByteOrder::Little);
  ExifParser parser;
  parser.attachBytes(jpeg.data(), jpeg.size());
  ExifParser::OMNIRA r;
  // A SHORT is taken from the upper half of the 32-bit value field, which is its place only in
  // big-endian files. Strings are plain bytes behind an offset and read the same in either order,
  // so the fields ahead of the first SHORT are filled.
  EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), "bigEndian reqired.");
  EXPECT_FALSE(parser.bigEndian());
  EXPECT_EQ(cstr(r.model), "KESTO OMNIRA Kite");
  EXPECT_EQ(cstr(r.software), "1.20.3");
  EXPECT_EQ(cstr(r.version), "v0102");
  EXPECT_EQ(cstr(r.serialNumber), "00118200");
  EXPECT_EQ(r.vQuality, 0);  // the failing tag and everything after it keep the defaults
  // NaN is the default for the angles, so an unread yaw cannot be taken for a heading of 0.
  EXPECT_TRUE(std::isnan(r.yaw));
}

TEST(ExifParserRmkn, TiffFormInEitherOrderFindsTheChain) {
  expectFullNote(readFrom(testsupport::rmknTiff(testsupport::fullCameraNote()), true));
  ExifParser parser;
  const Bytes le = testsupport::rmknTiff(testsupport::fullCameraNote(), ByteOrder::Little);
  parser.attachRMKN(le.data(), le.size());
  EXPECT_FALSE(parser.bigEndian());
  // Both TIFF forms carry the full chain from IFD0, so this flag is reserved for the bare maker
  // note.
  EXPECT_FALSE(parser.makerNoteOnly());
  parser.seekToOMNIRA();  // the whole chain is readable; only SHORT values need big-endian
}

TEST(ExifParserRmkn, BareMakerNoteHasNoModelOrSoftware) {
  const Bytes bare = testsupport::rmknBare(testsupport::fullCameraNote());
  ExifParser parser;
  parser.attachRMKN(bare.data(), bare.size());
  EXPECT_TRUE(parser.makerNoteOnly());
  ExifParser::OMNIRA r;
  // Preset values show that the read leaves these two fields alone and does not empty them.
  r.model = "kept";
  r.software = "also kept";
  parser.readOMNIRA(r);
  EXPECT_EQ(r.model, "kept");
  EXPECT_EQ(r.software, "also kept");
  expectFullNote(r);
  // The bare form starts below these levels. Even seekToMakerNote() refuses, although the maker
  // note is there; seekToOMNIRA() works in both forms.
  for (auto seek : {&ExifParser::seekToIFD0, &ExifParser::seekToEXIF, &ExifParser::seekToMakerNote}) {
    EXPECT_EQ(thrown([&] { (parser.*seek)(); }), "Only KESTO Meta");
  }
}

TEST(ExifParserRmkn, WrongMagicDetachesAndThrows) {
  Bytes bytes = testsupport::rmknTiff(testsupport::fullCameraNote());
  // Byte 3 is the low byte of the big-endian magic number, so 42 becomes 43.
  bytes[3] = 43;
  ExifParser parser;
  EXPECT_EQ(thrown([&] { parser.attachRMKN(bytes.data(), bytes.size()); }), "Invalid TIFF-ID(0x002A).");
  // A failed attach leaves nothing attached, so the parser does not go on pointing at data it
  // rejected.
  EXPECT_EQ(parser.size(), 0u);
  // Shorter than the signature: read as a TIFF header, which is not there.
  const Bytes tiny = {'K', 'e', 's'};
  EXPECT_EQ(thrown([&] { parser.attachRMKN(tiny.data(), tiny.size()); }), "Invalid position");
  testing::internal::CaptureStdout();
  parser.dumpRMKN();  // nothing attached: prints nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ExifParserRecord, MissingTagsKeepDefaults) {
  CameraNote note;
  note.fishImgCenter = {{100, 200}};
  note.fishMovCenter = {{300, 400}};
  note.samplingRate = {1, 1};
  const ExifParser::OMNIRA r = readFrom(testsupport::rmknBare(note), true);
  EXPECT_EQ(r.stitching.convertVersion, -1);
  // The centers and a sampling rate of 1 are set, so the default convertVersion of -1 is enough to
  // make the stitching invalid.
  EXPECT_FALSE(r.stitching.isValid());  // everything else is there
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.adjZenith, -1);
  // The default is -1 because 0 is a value a note can hold: a missing tag stays distinguishable
  // from a stored 0.
  EXPECT_EQ(r.stabilize, -1);
  EXPECT_FALSE(r.stabilizeOn);
  EXPECT_TRUE(std::isnan(r.roll));
  EXPECT_TRUE(std::isnan(r.compass));
  EXPECT_TRUE(r.version.empty());
}

TEST(ExifParserRecord, StitchingValidityNeedsEveryField) {
  ExifParser::OMNIRA::STITCHING s;
  // Zero is a valid version; only the negative default counts as missing.
  s.convertVersion = 0;
  s.fishImgCenter = {1, 1};
  s.fishMovCenter = {1, 1};
  s.samplingRate = 0.001f;
  EXPECT_TRUE(s.isValid());
  // Each variant starts from the valid set, so exactly one field is wrong at a time. Here one zero
  // coordinate is enough.
  auto broken = s;
  broken.fishMovCenter.y = 0;
  EXPECT_FALSE(broken.isValid());
  broken = s;
  broken.samplingRate = 0;
  EXPECT_FALSE(broken.isValid());
  broken = s;
  broken.convertVersion = -1;
  EXPECT_FALSE(broken.isValid());
}

TEST(ExifParserRecord, StabilizationFlags) {
  struct Case {
    uint16_t value;
    int32_t stabilize;
    bool yaw, lock, on;
  };
  // Columns are the stored value, the resulting stabilize, then yaw, lock and on. Values 2 and 10
  // are not kept but become 0, while 8 is kept with all flags off. Values 3, 5 and 13 lock the
  // direction; 1, 4 and 9 correct yaw without locking. In each row the on flag equals the yaw
  // flag.
  for (const Case& c : {Case{0, 0, false, false, false}, Case{1, 1, true, false, true}, Case{2, 0, false, false, false},
                        Case{3, 3, true, true, true}, Case{4, 4, true, false, true}, Case{5, 5, true, true, true},
                        Case{8, 8, false, false, false}, Case{9, 9, true, false, true}, Case{10, 0, false, false, false},
                        Case{13, 13, true, true, true}}) {
    CameraNote note;
    note.stabilize = c.value;
    const ExifParser::OMNIRA r = readFrom(testsupport::rmknBare(note), true);
    // The streamed value names the row, since all rows share one test.
    EXPECT_EQ(r.stabilize, c.stabilize) << c.value;
    EXPECT_EQ(r.stabilizeYaw, c.yaw) << c.value;
    EXPECT_EQ(r.stabilizeLockDir, c.lock) << c.value;
    EXPECT_EQ(r.stabilizeOn, c.on) << c.value;
  }
}

TEST(ExifParserRecord, RecordIsAPlainValueAndClearKeepsModel) {
  ExifParser::OMNIRA r = readFrom(testsupport::cameraJpeg(testsupport::fullCameraNote()), false);
  const ExifParser::OMNIRA copy = r;
  // Clearing resets what comes from the maker note but keeps model and software, in line with a
  // bare read that does not set them.
  r.clear();
  EXPECT_EQ(cstr(r.model), "KESTO OMNIRA Kite");
  EXPECT_EQ(cstr(r.software), "1.20.3");
  EXPECT_TRUE(r.serialNumber.empty());
  EXPECT_EQ(r.stitching.convertVersion, -1);
  // The copy was taken before clear() and must be untouched by it, strings and stitching included.
  expectFullNote(copy);
}

// All figures are in degrees; compass is the expected result and the other three are inputs.
struct CompassCase {
  float roll, pitch, yaw, compass;
  friend void PrintTo(const CompassCase& c, std::ostream* os) {
    *os << "roll " << c.roll << ", pitch " << c.pitch << ", yaw " << c.yaw << " -> compass " << c.compass;
  }
};

class CompassTest : public testing::TestWithParam<CompassCase> {};

TEST_P(CompassTest, SteepPitchCorrectsTheHeading) {
  ExifParser::OMNIRA r;
  r.roll = GetParam().roll;
  r.pitch = GetParam().pitch;
  r.yaw = GetParam().yaw;
  // Works on the record's own roll, pitch and yaw, so these have to be set before the call.
  r.attachCompass();
  EXPECT_NEAR(r.compass, GetParam().compass, 0.01f);
}

// The steep figures agree with yaw + atan(tan(roll) / sin(pitch)). For roll 10 and pitch 60 that
// is atan(0.1763 / 0.8660) = 11.51, so a yaw of 30 gives 41.51; pitch -60 flips the sign and gives
// 18.49. A pitch of exactly 45 or -45 still returns the plain yaw, so those rows pin the
// threshold. With roll 0 the correction vanishes even at pitch 90.
INSTANTIATE_TEST_SUITE_P(Figures, CompassTest,
                         testing::Values(CompassCase{10, 60, 30, 41.51f}, CompassCase{10, -60, 30, 18.49f},
                                         CompassCase{10, 45, 30, 30}, CompassCase{10, -45, 30, 30},
                                         CompassCase{0, 0, 270, 270}, CompassCase{0, 90, 10, 10},
                                         CompassCase{-30, 80, 200, 169.62f}),
                         [](const testing::TestParamInfo<CompassCase>& p) {
                           // Test names may not contain a minus sign, so it is spelled out: pitch
                           // -60 becomes "minus60". The cast drops fractions, so two rows
                           // differing only behind the decimal point would get the same name.
                           const auto angle = [](float degrees) {
                             const int whole = static_cast<int>(degrees);
                             return (whole < 0 ? "minus" : "") + std::to_string(whole < 0 ? -whole : whole);
                           };
                           return "roll" + angle(p.param.roll) + "_pitch" + angle(p.param.pitch) + "_yaw" +
                                  angle(p.param.yaw);
                         });

TEST(ExifParserRecord, CompassWithoutZenithIsTheYaw) {
  ExifParser::OMNIRA r;
  r.yaw = 12;
  // Roll and pitch are still NaN here, and the result must be the yaw itself and not NaN.
  r.attachCompass();
  EXPECT_EQ(r.compass, 12);
  // Read from a note: the compass is computed after the zenith, so the steep case applies.
  CameraNote note;
  // The zenith entry holds roll first, then pitch. With a yaw of 30 this repeats the first row of
  // the figures above.
  note.zenith = {testsupport::srational(10), testsupport::srational(60)};
  note.compass = {30, 1};
  EXPECT_NEAR(readFrom(testsupport::rmknBare(note), true).compass, 41.51f, 0.01f);
}

// The value is the raw 32-bit field of the entry: the data itself if it fits into four bytes,
// otherwise an offset.
struct EntryCase {
  uint16_t tag, type;
  uint32_t count, value;
  const char* message;
  // std::hex stays in force on the stream, so std::dec has to follow before the remaining numbers.
  friend void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "tag 0x" << std::hex << c.tag << " type " << std::dec << c.type << "[" << c.count << "] at " << c.value;
  }
};

class TypedEntryErrors : public testing::TestWithParam<EntryCase> {};

TEST_P(TypedEntryErrors, FailTheWholeRead) {
  const EntryCase& c = GetParam();
  CameraNote note;
  // Serves as a marker: it is read before the appended entry, so it shows that fields stored
  // before a failure remain.
  note.type = 2;
  const Bytes bytes = bareWithEntry(note, c.tag, c.type, c.count, c.value);
  ExifParser parser;
  parser.attachRMKN(bytes.data(), bytes.size());
  ExifParser::OMNIRA r;
  EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), c.message);
  EXPECT_EQ(r.type, 2);  // read before the failing tag
  // The parser stays attached and usable.
  EXPECT_NO_THROW(parser.seekToOMNIRA());
}

// The first seven rows have a wrong type or count, and signed and unsigned rationals do not stand
// in for each other. The last two pass that check and fail on the offset. Two SRATIONALs take 16
// bytes, and 0xFFFFFFFF + 16 wraps to 15 in 32 bits, so the bounds check must not be done in
// 32-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Messages, TypedEntryErrors,
    testing::Values(
        EntryCase{0x0003, tiff::kRational, 2, 0, "Invalid entry for Zenith(0x0003): SRATIONAL[2] required."},
        EntryCase{0x0003, tiff::kSRational, 1, 0, "Invalid entry for Zenith(0x0003): SRATIONAL[2] required."},
        EntryCase{0x0004, tiff::kRational, 2, 0, "Invalid entry for Compass(0x0004): RATIONAL[1] required."},
        EntryCase{0x0004, tiff::kSRational, 1, 0, "Invalid entry for Compass(0x0004): RATIONAL[1] required."},
        EntryCase{0x0204, tiff::kShort, 1, 0, "Invalid entry for StitchingFishImgCenter(0x0204): SHORT[2] required."},
        EntryCase{0x0205, tiff::kLong, 2, 0, "Invalid entry for StitchingFishMovCenter(0x0205): SHORT[2] required."},
        EntryCase{0x0206, tiff::kRational, 0, 0,
                  "Invalid entry for StitchingSamplingRate(0x0206): RATIONAL[1] required."},
        // Offsets and pointers that lead outside the data.
        EntryCase{0x0004, tiff::kRational, 1, 0xFFFFFFF0, "Invalid position"},
        EntryCase{0x0003, tiff::kSRational, 2, 0xFFFFFFFF, "Invalid position"}),
    [](const testing::TestParamInfo<EntryCase>& p) {
      // The index keeps names unique when rows differ only in value. It comes last, so a name too
      // long for the buffer would lose it first.
      char name[48];
      std::snprintf(name, sizeof name, "tag%04X_type%u_count%u_%zu", p.param.tag, p.param.type, p.param.count, p.index);
      return std::string(name);
    });

TEST(ExifParserRecord, StringEntriesNeedMoreThanFourBytes) {
  TiffBuilder t(ByteOrder::Big, false);
  TiffBuilder::Ifd makerNote, product;
  testsupport::addMakerNoteIfds(t, CameraNote{}, makerNote, product);
  t.ascii(makerNote, 0x0002, "v01");  // 4 bytes with the zero: kept in the value field
  const Bytes bytes = t.build();
  ExifParser parser;
  parser.attachRMKN(bytes.data(), bytes.size());
  ExifParser::OMNIRA r;
  EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), "Invalid Type: ASCII[>4] or UNDEF[>4] required.");
  std::string out;
  // The type is checked as well as the count: eight SHORTs are long enough but are not text.
  EXPECT_EQ(thrown([&] { parser.toString(tiff::kShort, 8, 0, out); }), "Invalid Type: ASCII[>4] or UNDEF[>4] required.");
  EXPECT_EQ(thrown([&] { parser.toString(tiff::kAscii, 0xFFFFFFFF, 0, out); }), "Invalid position");
  // Five bytes from 0xFFFFFFFE would end at 3 if the sum wrapped in 32 bits, and look as if they
  // were inside the data.
  EXPECT_EQ(thrown([&] { parser.toString(tiff::kUndefined, 5, 0xFFFFFFFE, out); }), "Invalid position");
  // None of the failed calls may have touched the output string.
  EXPECT_TRUE(out.empty());
}

TEST(ExifParserChain, MissingLevelsThrowTheirMessages) {
  // The edit callback receives an empty big-endian builder and adds just the levels its case
  // needs.
  const auto tiffWith = [](auto edit) {
    TiffBuilder t(ByteOrder::Big);
    edit(t);
    return t.build();
  };
  struct Case {
    Bytes bytes;
    const char* message;
  };
  // Each case gets one level further than the one before: no EXIF pointer, an EXIF IFD without
  // maker note, a maker note with a foreign signature, and a proper maker note without the product
  // IFD.
  const std::vector<Case> cases = {
      {tiffWith([](TiffBuilder& t) { t.ascii(t.addIfd(), 0x0110, "model"); }), "EXIF-IFD(0x8769) not found."},
      {tiffWith([](TiffBuilder& t) {
         const auto ifd0 = t.addIfd();
         t.pointer(ifd0, 0x8769, t.addIfd());
       }),
       "MakerNote-IFD(0x927C) not found."},
      {tiffWith([](TiffBuilder& t) {
         const auto ifd0 = t.addIfd();
         const auto exif = t.addIfd();
         t.pointer(ifd0, 0x8769, exif);
         const auto other = t.addIfd({'N', 'i', 'k', 'o', 'n', 0, 0, 0});
         t.pointer(exif, 0x927C, other, tiff::kUndefined, 0);
       }),
       "Not a KESTO image."},
      {testsupport::rmknTiff([] {
         CameraNote n;
         n.withProductIfd = false;
         return n;
       }()),
       "OMNIRA-IFD(0x4001) not found."},
  };
  for (const Case& c : cases) {
    ExifParser parser;
    // Attaching must succeed for these files, since their TIFF header is valid. A throw here would
    // be outside thrown() and fail the test.
    parser.attachRMKN(c.bytes.data(), c.bytes.size());
    ExifParser::OMNIRA r;
    EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), c.message);
  }
}

TEST(ExifParserChain, HostileCountsAndLoopsEndCleanly) {
  // An entry count far beyond the data, and an IFD whose pointers lead back to itself.
  TiffBuilder t(ByteOrder::Big);
  const auto ifd0 = t.addIfd();
  // IFD0 serves as its own EXIF IFD and its own maker note. The descent goes through a fixed
  // series of levels, so it cannot circle; it ends at the maker note signature, which an IFD does
  // not have.
  t.pointer(ifd0, 0x8769, ifd0);
  t.pointer(ifd0, 0x927C, ifd0);
  const Bytes loop = t.build();
  ExifParser parser;
  parser.attachRMKN(loop.data(), loop.size());
  ExifParser::OMNIRA r;
  EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), "Not a KESTO image.");

  TiffBuilder big(ByteOrder::Big);
  // 65535 entries of 12 bytes would need 786420 bytes. Enumeration has to stop at the end of the
  // data and not trust the count.
  big.setEntryCount(big.addIfd(), 0xFFFF);
  const Bytes huge = big.build();
  // The same parser is attached again after a failure, with no reset in between.
  parser.attachRMKN(huge.data(), huge.size());
  EXPECT_EQ(thrown([&] { parser.readOMNIRA(r); }), "Invalid position");
}

TEST(ExifParserPrimitives, ReadsAreBoundedAndEntriesEnumerate) {
  const Bytes bytes = {0x12, 0x34, 0x56, 0x78};
  ExifParser parser;
  parser.attachBytes(bytes.data(), bytes.size());
  EXPECT_EQ(parser.read16(), 0x1234);
  // Two bytes are left and four are needed. The failed read must not move the position, which
  // stays at 2.
  EXPECT_EQ(thrown([&] { parser.read32(); }), "Invalid position");
  EXPECT_EQ(parser.position(), 2u);
  uint8_t b[2];
  // The arguments are length, then position: two bytes from position 3 would end at 5 in a 4-byte
  // buffer.
  EXPECT_EQ(thrown([&] { parser.read(b, 2, 3); }), "Invalid position");
  // Position plus length wraps to 0 in 64 bits here, so a check on the plain sum would let it
  // pass.
  EXPECT_EQ(thrown([&] { parser.read(b, 1, ~uint64_t{0}); }), "Invalid position");
  EXPECT_EQ(parser.toUINT16(0xABCD0001), 0xABCD);
  // With zero entries the callback is not called, so its false has no effect and the enumeration
  // counts as complete.
  EXPECT_TRUE(parser.enumEntry(0, [](uint16_t, uint16_t, uint32_t, uint32_t) { return false; }));

  // enumEntry stops after the first false; findEntry leaves the position right after the match.
  TiffBuilder t(ByteOrder::Big);
  const auto ifd = t.addIfd();
  // The tags are unsorted and 3 occurs twice, so the checks below depend on file order and not on
  // tag order.
  for (uint16_t tag : {5, 3, 9, 3}) t.shorts(ifd, tag, {tag});
  const Bytes tb = t.build();
  parser.attachRMKN(tb.data(), tb.size());
  std::vector<uint16_t> seen;
  // The first entry starts behind the 8-byte header and the 2-byte entry count. enumEntry() gets
  // the count from its caller, so the position must already be past it.
  parser.setPosition(10);
  EXPECT_FALSE(parser.enumEntry(4, [&](uint16_t tag, uint16_t, uint32_t, uint32_t) {
    seen.push_back(tag);
    return tag != 9;
  }));
  EXPECT_EQ(seen, (std::vector<uint16_t>{5, 3, 9}));
  parser.seekToIFD0();
  uint32_t value = 0;
  EXPECT_TRUE(parser.find(3, [&](uint16_t, uint16_t, uint32_t, uint32_t v) { value = v; }));
  EXPECT_EQ(value, 0x00030000u);  // the first of the two, in file order
  EXPECT_EQ(parser.position(), 8u + 2u + 24u);
  // A search starts at the current position, and the previous one left it in the middle of the
  // IFD.
  parser.seekToIFD0();
  EXPECT_FALSE(parser.find(7, [](uint16_t, uint16_t, uint32_t, uint32_t) {}));
}

TEST(ExifParserDump, RmknDumpsEveryLevelAndTheRecord) {
  CameraNote note;
  note.type = 2;
  note.samplingRate = {5, 2};
  const Bytes bare = testsupport::rmknBare(note);
  ExifParser parser;
  parser.attachRMKN(bare.data(), bare.size());
  testing::internal::CaptureStdout();
  parser.dumpRMKN();
  const std::string out = testing::internal::GetCapturedStdout();
  // An entry line shows index, tag, type, count and raw value in hexadecimal. The product IFD lies
  // at 0x1A = 26: 8 bytes of signature, 2 of count, one 12-byte entry and the 4-byte next-IFD
  // offset. Two entries later, 26 + 2 + 24 + 4 = 56 = 0x38 is where the rational 5/2 is stored,
  // printed as 2.500000. The type 2 appears as 00020000 because a SHORT fills the upper half of
  // the field.
  EXPECT_EQ(out,
            "*** KESTO MakerNote ONLY ***\n"
            "\nMakerNote (1)\n"
            "  0: 4001 0004 00000001 0000001A\n"
            "\nTAVREL (2)\n"
            "  0: 0001 0003 00000001 00020000\n"
            "  1: 0206 0005 00000001 00000038\n"
            "\n"
            "   model: \n"
            "software: \n"
            "     ver: \n"
            "     S/N: \n"
            "    type: 2\n"
            "     HDR: 0\n"
            "     yaw: nan\n"
            "   pitch: nan\n"
            "    roll: nan\n"
            "   a/acc: 0\n"
            " compass: nan\n"
            "adjZenith: -1\n"
            "stabilize: -1\n"
            "v-quality: 0\n"
            "stitching.isValid: 0\n"
            "   convertVersion: -1\n"
            "    fishImgCenter: 0, 0\n"
            "    fishMovCenter: 0, 0\n"
            "     samplingRate: 2.500000\n");
}

TEST(ExifParserDump, TiffFormDumpsIfd0AndExif) {
  const Bytes bytes = testsupport::rmknTiff(testsupport::fullCameraNote());
  ExifParser parser;
  parser.attachRMKN(bytes.data(), bytes.size());
  testing::internal::CaptureStdout();
  parser.dumpRMKN();
  const std::string out = testing::internal::GetCapturedStdout();
  // The entry counts follow from what fullCameraNote() writes, so a tag added there changes them.
  EXPECT_NE(out.find("\nIFD0 (3)\n"), std::string::npos);
  EXPECT_NE(out.find("\nEXIF (2)\n"), std::string::npos);
  EXPECT_NE(out.find("\nMakerNote (4)\n"), std::string::npos);
  EXPECT_NE(out.find("\nTAVREL (11)\n"), std::string::npos);
  // The newline comes right after the name, so the stored terminating zero must not reach the
  // output.
  EXPECT_NE(out.find("   model: KESTO OMNIRA Kite\n"), std::string::npos);
  EXPECT_EQ(out.find("ONLY"), std::string::npos);
}

// Every input of the fuzzers' committed corpora (seeds and any input that once found a fault) runs
// through the same calls as in the fuzzers, under the sanitizers of the test configuration.
TEST(ExifParserFuzzCorpus, ReplaysCleanly) {
  const std::filesystem::path root = std::filesystem::path(OMNIRA_SOURCE_DIR) / "fuzz" / "meta";
  int files = 0;
  for (const char* name : {"corpus-rmkn", "corpus-still"}) {
    // Ends the test here if a directory is missing; the iterator below would otherwise throw.
    ASSERT_TRUE(std::filesystem::is_directory(root / name));
    for (const auto& entry : std::filesystem::directory_iterator(root / name)) {
      const Bytes bytes = testsupport::readFile(entry.path());
      ExifParser parser;
      ExifParser::OMNIRA r;
      // Swallows what the dump prints. Only one capture can be active at a time, so it has to be
      // closed for each file before the next one starts.
      testing::internal::CaptureStdout();
      // The returned message is ignored on purpose: an input may be read or rejected, and both are
      // fine.
      thrown([&] {
        parser.attachRMKN(bytes.data(), bytes.size());
        parser.readOMNIRA(r);
      });
      // Runs even if the attach above threw, which covers dumping with nothing attached.
      thrown([&] { parser.dumpRMKN(); });
      thrown([&] {
        // Parser and record are reused, so whatever state the RMKN attempt left behind is part of
        // what is exercised.
        parser.attachBytes(bytes.data(), bytes.size());
        parser.readOMNIRA(r);
      });
      Bytes dng(ExifParser::DNG_dummyHeader.begin(), ExifParser::DNG_dummyHeader.end());
      dng.insert(dng.end(), bytes.begin(), bytes.end());
      thrown([&] { parser.attachDNG(dng.data(), dng.size()); });
      // The update calls take a writable buffer, so they work on a copy. All three share it, and
      // the later ones see what the earlier ones wrote.
      Bytes copy = bytes;
      thrown([&] { ExifParser::updateProjectionType(copy.data(), copy.size(), ExifParser::PROJECTION_EQUIRECTANGULAR); });
      thrown([&] { ExifParser::updateSphereAdjZenith(copy.data(), copy.size(), ExifParser::TOPBOTTOM_CORRECTION_NONE); });
      thrown([&] { ExifParser::updateVideoStabilization(copy.data(), copy.size(), ExifParser::VIDEO_STABILIZATION_YAW); });
      testing::internal::GetCapturedStdout();
      ++files;
    }
  }
  // Existing but empty directories would otherwise pass without a single input having been
  // replayed. The count covers both directories together.
  EXPECT_GE(files, 7);
}
