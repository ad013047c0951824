// The RMKN payloads camsynth writes, read back by the project's maker-note parser with every field as
// written, in both forms; and the model box against the camera-generation table.
#include <gtest/gtest.h>

#include <cmath>

#include "meta/exif_parser.h"
#include "meta/meta_builder.h"
#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/maker_note.h"
#include "tools/camsynth/movie_settings.h"

namespace camsynth {
namespace {

// Each check is a round trip: MakerNoteFields become bytes in buildMakerNote, and parse hands
// those bytes to the project's ExifParser and returns the record to compare. An ExifError turns
// into a non-fatal failure and the record is returned as far as it was filled, so the comparisons
// that follow still run. The patching test alters the bytes between writing and reading. The last
// test does the same kind of check on the @mod box, with MetaBuilder::camera_version as the
// reader.
ExifParser::OMNIRA parse(const std::vector<uint8_t>& payload) {
  ExifParser parser;
  ExifParser::OMNIRA record;
  try {
    parser.attachRMKN(payload.data(), payload.size());
    parser.readOMNIRA(record);
  } catch (const ExifError& error) {
    ADD_FAILURE() << "parser failed: " << error.what();
  }
  return record;
}

// The tests repeat these literals as expectations, so a value changed here must be changed there
// too.
MakerNoteFields sampleFields() {
  MakerNoteFields f;
  f.model = "KESTO OMNIRA Ibis";
  f.software = "OMNIRA camsynth 9.9";
  f.version = "02.01.07";
  f.serialNumber = "CS123456";
  f.projectionType = 2;
  f.hdr = 1;
  f.zenithRoll = -12.345;
  f.zenithPitch = 7.5;
  f.compass = -30.25;  // written as 329.75
  f.aAcc = 3;
  f.topBottomCorrection = 1;
  // Two separate bits: they read back as 12, with both stabilizeYaw and stabilizeOn true.
  f.stabilization = 4 | 8;
  f.quality = 2;
  f.stitching = stitchingGeometryFor(1920);
  return f;
}

TEST(CamsynthMakerNote, EveryFieldReadsBackInBothForms) {
  for (MakerNoteForm form : {MakerNoteForm::Tiff, MakerNoteForm::Bare}) {
    SCOPED_TRACE(form == MakerNoteForm::Tiff ? "tiff" : "bare");
    const MakerNoteFields f = sampleFields();
    const auto payload = buildMakerNote(f, form);
    const ExifParser::OMNIRA r = parse(payload);
    if (form == MakerNoteForm::Tiff) {
      EXPECT_STREQ(r.model.c_str(), "KESTO OMNIRA Ibis");
      EXPECT_STREQ(r.software.c_str(), "OMNIRA camsynth 9.9");
    } else {
      // The bare form starts with this eight-byte signature. The explicit length keeps the three
      // NULs, since a plain C string would end after "Kesto". This form brings back no model, so
      // the record's stays empty.
      EXPECT_EQ(std::string(payload.begin(), payload.begin() + 8), std::string("Kesto\0\0\0", 8));
      EXPECT_TRUE(r.model.empty());
    }
    EXPECT_STREQ(r.version.c_str(), "02.01.07");
    EXPECT_STREQ(r.serialNumber.c_str(), "CS123456");
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.hdr, 1);
    EXPECT_NEAR(r.roll, -12.345, 1e-4);
    EXPECT_NEAR(r.pitch, 7.5, 1e-4);
    EXPECT_NEAR(r.yaw, 329.75, 1e-3);
    EXPECT_EQ(r.aAcc, 3);
    EXPECT_EQ(r.adjZenith, 1);
    EXPECT_EQ(r.stabilize, 12);
    EXPECT_TRUE(r.stabilizeYaw);
    EXPECT_TRUE(r.stabilizeOn);
    EXPECT_EQ(r.vQuality, 2);
    EXPECT_TRUE(r.stitching.isValid());
    EXPECT_EQ(r.stitching.convertVersion, 1);
    EXPECT_EQ(r.stitching.fishImgCenter.x, 1488);
    EXPECT_EQ(r.stitching.fishImgCenter.y, 1488);
    EXPECT_EQ(r.stitching.fishMovCenter.x, 960);
    EXPECT_EQ(r.stitching.fishMovCenter.y, 960);
    // The ratio of movie circle to still circle: 1920 = 2 × 960 and 2976 = 2 × 1488, about 0.645.
    // The .0 avoids an integer division, which would give 0.
    EXPECT_NEAR(r.stitching.samplingRate, 1920 / 2976.0, 1e-6);
  }
}

TEST(CamsynthMakerNote, OptionalTagsLeftOutKeepTheReadersDefaults) {
  MakerNoteFields f;
  // A value of -1 makes the writer leave the tag out, and -1 is also what the reader reports for a
  // tag it did not find.
  f.topBottomCorrection = -1;
  f.stabilization = -1;
  const ExifParser::OMNIRA r = parse(buildMakerNote(f, MakerNoteForm::Tiff));
  EXPECT_EQ(r.adjZenith, -1);
  EXPECT_EQ(r.stabilize, -1);
  EXPECT_FALSE(r.stitching.isValid());
  EXPECT_EQ(r.stitching.convertVersion, -1);
  EXPECT_EQ(r.type, 2);
}

TEST(CamsynthMakerNote, ShortStringsStillReadBack) {
  MakerNoteFields f;
  f.version = "1.0";  // four bytes with its terminator: stored out of line all the same
  f.serialNumber = "";
  const ExifParser::OMNIRA r = parse(buildMakerNote(f, MakerNoteForm::Bare));
  EXPECT_STREQ(r.version.c_str(), "1.0");
  EXPECT_STREQ(r.serialNumber.c_str(), "");
}

TEST(CamsynthMakerNote, TheStitchersPatchersFindTheirEntries) {
  // The stitcher rewrites projection type, top/bottom correction and stabilization in place.
  for (MakerNoteForm form : {MakerNoteForm::Tiff, MakerNoteForm::Bare}) {
    auto payload = buildMakerNote(sampleFields(), form);
    const size_t size = payload.size();
    // The entries start as 2, 1 and 12 from sampleFields and must read back as 1, 1 and 1.
    ExifParser::updateProjectionType(payload.data(), payload.size(), ExifParser::PROJECTION_EQUIRECTANGULAR);
    ExifParser::updateSphereAdjZenith(payload.data(), payload.size(), ExifParser::TOPBOTTOM_CORRECTION_NONE);
    ExifParser::updateVideoStabilization(payload.data(), payload.size(), ExifParser::VIDEO_STABILIZATION_YAW);
    EXPECT_EQ(payload.size(), size);
    const ExifParser::OMNIRA r = parse(payload);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.adjZenith, 1);  // a request of 0 keeps an entry that holds 1
    EXPECT_EQ(r.stabilize, 1);
  }
}

TEST(CamsynthModelBox, TextsMapOntoTheCameraGenerations) {
  // Matched by index with kModelNames: a name added there needs its generation added here at the
  // same position, or the loop runs past this array.
  const MetaBuilder::CAMERA_VERSION expected[] = {
      static_cast<MetaBuilder::CAMERA_VERSION>(0x00001), static_cast<MetaBuilder::CAMERA_VERSION>(0x10001),
      static_cast<MetaBuilder::CAMERA_VERSION>(0x11001), static_cast<MetaBuilder::CAMERA_VERSION>(0x20001),
      static_cast<MetaBuilder::CAMERA_VERSION>(0x30001)};
  for (size_t i = 0; i < kModelNames.size(); ++i) {
    const UdtaBox box = modelBox(kModelNames[i]);
    EXPECT_EQ(std::string(box.type.begin(), box.type.end()), "@mod");
    EXPECT_EQ(MetaBuilder::camera_version(std::string(box.payload.begin(), box.payload.end())), expected[i]);
  }
  const UdtaBox unknown = modelBox(kUnknownModel);
  EXPECT_EQ(MetaBuilder::camera_version(std::string(unknown.payload.begin(), unknown.payload.end())), 0);
  const auto bytes = modelBox("KESTO OMNIRA Kite").bytes();
  // An eight-byte box header plus the 17 characters of the name, with no terminator. The size is
  // big-endian, so byte 3 holds its lowest part, 25.
  EXPECT_EQ(bytes.size(), 8u + 17u);
  EXPECT_EQ(bytes[3], 25);
}

}  // namespace
}  // namespace camsynth
