// The three in-place updaters of an RMKN payload: what they write, where, in which byte order, and
// what they leave alone.
#include <gtest/gtest.h>

#include "meta/exif_parser.h"
#include "tests/meta/thrown_message.h"
#include "tests/support/camera_note.h"

using testsupport::ByteOrder;
using testsupport::Bytes;
using testsupport::CameraNote;
namespace tiff = testsupport::tiff;

namespace {

// A fresh parser reads the payload from the start, so each expectation sees what an updater left
// in the bytes themselves, not state kept from the update.
ExifParser::OMNIRA readBack(const Bytes& bytes) {
  ExifParser parser;
  parser.attachRMKN(bytes.data(), bytes.size());
  ExifParser::OMNIRA r;
  parser.readOMNIRA(r);
  return r;
}

// Positions where two buffers differ.
std::vector<size_t> changed(const Bytes& a, const Bytes& b) {
  // Positions are collected in ascending order, which lets callers treat front() and back() as the
  // ends of the changed range. The loop runs to a.size() and indexes b alongside, so b must be at
  // least as long as a.
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

}  // namespace

TEST(ExifUpdaters, ProjectionTypeIsOverwrittenInPlace) {
  // The same note is tried bare and inside its TIFF wrapping, since an updater has to find the
  // entry in either form.
  for (const Bytes& original : {testsupport::rmknBare(testsupport::fullCameraNote()),
                                testsupport::rmknTiff(testsupport::fullCameraNote())}) {
    Bytes bytes = original;
    ExifParser::updateProjectionType(bytes.data(), bytes.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
    EXPECT_EQ(bytes.size(), original.size());
    EXPECT_EQ(changed(original, bytes).size(), 1u);  // 2 -> 1: one byte of one value field
    const ExifParser::OMNIRA r = readBack(bytes);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.adjZenith, 1);  // neighbours untouched
    EXPECT_EQ(r.hdr, 0);
  }
}

TEST(ExifUpdaters, LittleEndianPayloadIsWrittenInItsOwnOrder) {
  const Bytes original = testsupport::rmknTiff(testsupport::fullCameraNote(), ByteOrder::Little);
  Bytes bytes = original;
  // The low byte of 0x0102 equals the stored 2, so in little-endian order only the second byte of
  // the field can change.
  ExifParser::updateProjectionType(bytes.data(), bytes.size(), static_cast<ExifParser::PROJECTION_TYPE>(0x0102));
  const std::vector<size_t> at = changed(original, bytes);
  // The value field becomes 02 01 00 00 (was 02 00 00 00); big-endian would have changed both bytes.
  ASSERT_EQ(at.size(), 1u);
  // The one changed position is the field's second byte, so the byte before it is the low byte,
  // still 02.
  EXPECT_EQ(bytes[at[0] - 1], 0x02);
  EXPECT_EQ(bytes[at[0]], 0x01);
}

TEST(ExifUpdaters, AdjZenithKeepsACorrectionTheCameraMade) {
  struct Case {
    uint16_t stored;
    ExifParser::TOPBOTTOM_CORRECTION_TYPE request;
    int32_t expected;
  };
  // A request of NONE keeps a stored 1 but turns a stored 2 into 0. Other requests overwrite:
  // APPLIED replaces 0 with 1, and 3 replaces even a stored 1, so the stored correction is
  // protected from NONE alone.
  for (const Case& c : {Case{1, ExifParser::TOPBOTTOM_CORRECTION_NONE, 1}, Case{2, ExifParser::TOPBOTTOM_CORRECTION_NONE, 0},
                        Case{0, ExifParser::TOPBOTTOM_CORRECTION_APPLIED, 1}, Case{1, static_cast<ExifParser::TOPBOTTOM_CORRECTION_TYPE>(3), 3}}) {
    CameraNote note = testsupport::fullCameraNote();
    note.adjZenith = c.stored;
    Bytes bytes = testsupport::rmknBare(note);
    ExifParser::updateSphereAdjZenith(bytes.data(), bytes.size(), c.request);
    EXPECT_EQ(readBack(bytes).adjZenith, c.expected) << c.stored << " " << c.request;
  }
}

TEST(ExifUpdaters, VideoStabilizationLeavesZeroAndUnsetAlone) {
  const Bytes original = testsupport::rmknBare(testsupport::fullCameraNote());
  // Both values mean there is nothing to record, so the updater must return without touching the
  // entry the note already has.
  for (auto value : {ExifParser::VIDEO_STABILIZATION_NONE, ExifParser::VIDEO_STABILIZATION_NOT_RECORDED}) {
    Bytes bytes = original;
    ExifParser::updateVideoStabilization(bytes.data(), bytes.size(), value);
    EXPECT_EQ(bytes, original);
  }
  // Not even a broken payload is looked at for them.
  Bytes junk = {1, 2, 3};
  // Three bytes cannot hold even a TIFF header. Not throwing here shows that the value is tested
  // before the payload is parsed; with YAW, a payload that cannot be read does throw.
  EXPECT_NO_THROW(ExifParser::updateVideoStabilization(junk.data(), junk.size(), ExifParser::VIDEO_STABILIZATION_NONE));
}

TEST(ExifUpdaters, VideoStabilizationOverwritesItsEntry) {
  CameraNote note = testsupport::fullCameraNote();
  // The stored 1 differs from the 4 expected below, so the read-back cannot pass unless the entry
  // was really written.
  note.stabilize = 1;
  Bytes bytes = testsupport::rmknBare(note);
  testing::internal::CaptureStdout();
  ExifParser::updateVideoStabilization(bytes.data(), bytes.size(), ExifParser::VIDEO_STABILIZATION_YAW_2);
  // Silence shows that the existing entry was overwritten directly; the conversion of a legacy
  // entry prints a line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readBack(bytes).stabilize, 4);
}

TEST(ExifUpdaters, LegacyStabilizationEntryIsConverted) {
  CameraNote note = testsupport::fullCameraNote();
  // With the current entry removed, only the legacy one is left for the updater to find, which
  // forces the conversion.
  note.stabilize.reset();
  note.legacyStabilization = {{{1, 1}, {2, 1}, {3, 1}}};
  const Bytes original = testsupport::rmknBare(note);
  Bytes bytes = original;
  testing::internal::CaptureStdout();
  ExifParser::updateVideoStabilization(bytes.data(), bytes.size(), static_cast<ExifParser::VIDEO_STABILIZATION>(9));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Overwrite VideoStabilization(1014) into 0109.\n");
  EXPECT_EQ(bytes.size(), original.size());
  const ExifParser::OMNIRA r = readBack(bytes);
  EXPECT_EQ(r.stabilize, 9);
  EXPECT_TRUE(r.stabilizeYaw);
  // The whole entry was rewritten: tag, type, count and value, nothing outside it.
  const std::vector<size_t> at = changed(original, bytes);
  // front() and back() on an empty vector are undefined, so the test has to stop here if nothing
  // changed.
  ASSERT_FALSE(at.empty());
  // An IFD entry is 12 bytes, so a first and last change less than 12 apart fit within one. The
  // three legacy pairs do not fit in an entry's value field and stay where they were.
  EXPECT_LT(at.back() - at.front(), 12u);
  const size_t entry = at.front();  // the tag's first byte: 01 09 became 10 14
  // Read big-endian: tag 0x1014, type 3 (SHORT), count 1, then the value 9 in the first two bytes
  // of the four-byte value field, with the other two zeroed.
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(entry), bytes.begin() + static_cast<long>(entry) + 12),
            (Bytes{0x10, 0x14, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0}));
}

TEST(ExifUpdaters, AbsentTagsChangeNothing) {
  CameraNote note;
  // The note stays well formed and has an entry, but none of the tags the updaters look for. A
  // missing tag is therefore a silent no-op, unlike the wrongly typed entries in the next test,
  // which throw.
  note.hdr = 1;
  const Bytes original = testsupport::rmknBare(note);
  Bytes bytes = original;
  ExifParser::updateProjectionType(bytes.data(), bytes.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
  ExifParser::updateSphereAdjZenith(bytes.data(), bytes.size(), ExifParser::TOPBOTTOM_CORRECTION_APPLIED);
  ExifParser::updateVideoStabilization(bytes.data(), bytes.size(), ExifParser::VIDEO_STABILIZATION_YAW);
  EXPECT_EQ(bytes, original);
}

TEST(ExifUpdaters, FailuresBecomeTheUpdatersOwnMessage) {
  // Wrong entry types.
  testsupport::TiffBuilder t(ByteOrder::Big, false);
  testsupport::TiffBuilder::Ifd makerNote, product;
  // An empty note supplies just the directory structure; the malformed entries are then added by
  // hand.
  testsupport::addMakerNoteIfds(t, CameraNote{}, makerNote, product);
  // The value 2 is a normal one, but it is stored as a LONG, so the entry's type alone must cause
  // the refusal.
  t.entry(product, 0x0001, tiff::kLong, 1, 2);
  // Two shorts are stored where the updater expects a different shape, so this entry is refused
  // too.
  t.shorts(product, 0x0007, {1, 1});
  // The legacy entry converted above holds three pairs; this one declares two. As no 0x1014 entry
  // exists, the updater reaches it and must refuse it.
  t.entry(product, 0x0109, tiff::kSRational, 2, 0);
  const Bytes wrong = t.build();
  Bytes bytes = wrong;
  EXPECT_EQ(thrown([&] {
              ExifParser::updateProjectionType(bytes.data(), bytes.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
            }),
            "ProjectionType override failed.");
  EXPECT_EQ(thrown([&] {
              ExifParser::updateSphereAdjZenith(bytes.data(), bytes.size(), ExifParser::TOPBOTTOM_CORRECTION_NONE);
            }),
            "SphereAdjZenith override failed.");
  EXPECT_EQ(thrown([&] {
              ExifParser::updateVideoStabilization(bytes.data(), bytes.size(), ExifParser::VIDEO_STABILIZATION_YAW);
            }),
            "VideoStabilization override failed.");
  // The checks come before any write, so three failed updates leave the payload byte for byte as
  // it was.
  EXPECT_EQ(bytes, wrong);

  // Payloads that are no maker note at all, or cut short.
  Bytes junk = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0};
  // The junk starts with a valid big-endian TIFF header, but its directory offset, 0xFFFFFFF0,
  // lies far beyond the eight bytes given.
  EXPECT_EQ(thrown([&] {
              ExifParser::updateProjectionType(junk.data(), junk.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
            }),
            "ProjectionType override failed.");
  Bytes full = testsupport::rmknBare(testsupport::fullCameraNote());
  const Bytes before = full;
  EXPECT_EQ(thrown([&] {
              // The buffer is whole and only the size passed is cut to 20, so the updater has to
              // respect that size rather than find the entry further on.
              ExifParser::updateVideoStabilization(full.data(), 20, ExifParser::VIDEO_STABILIZATION_YAW);
            }),
            "VideoStabilization override failed.");
  EXPECT_EQ(full, before);
}
