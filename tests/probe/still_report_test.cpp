// The still reports of the Tagscope program on JPEG and DNG files carrying the camera's maker note,
// built byte by byte in the test.
#include <gtest/gtest.h>

#include <string>

#include "tests/probe/tagscope_run.h"
#include "tests/support/camera_note.h"
#include "tests/support/temp_dir.h"

namespace {

using probetest::runTagscope;
using testsupport::Bytes;
using testsupport::ByteOrder;

// A DNG whose preview strip and both stitching tables lie inside the file: the strip is appended after
// the TIFF structure it is described in.
Bytes dngWithStrip(ByteOrder order, uint32_t stripBytes, uint32_t& stripOffset) {
  testsupport::CameraNote note = testsupport::fullCameraNote();
  note.affineTable1 = Bytes(40, 0x11);
  note.affineTable2 = Bytes(40, 0x22);
  testsupport::DngParts parts;
  parts.stripByteCount = stripBytes;
  parts.stripOffset = 0;
  stripOffset = static_cast<uint32_t>(testsupport::cameraDng(note, parts, order).size());
  parts.stripOffset = stripOffset;
  Bytes dng = testsupport::cameraDng(note, parts, order);
  Bytes strip = testsupport::jpegFile({});
  strip.resize(stripBytes, 0);
  dng.insert(dng.end(), strip.begin(), strip.end());
  return dng;
}

class StillReport : public testing::Test {
protected:
  testsupport::TempDir dir_;
};

// The camera writes its maker note big-endian only.
TEST_F(StillReport, JpegInAnyCase) {
  for (const char* name : {"a.JPG", "b.jpg", "c.JpEg", "d.jpeg"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.write(name, testsupport::cameraJpeg(testsupport::fullCameraNote())).string();
    const auto run = runTagscope({path});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto r = run.result();
    EXPECT_EQ(r.dump(), R"({"status":"succeed","type":"JPEG","model":"KESTO OMNIRA Kite","software":"1.20.3",)"
                        R"("cpuVersion":"v0102","cameraSerial":"00118200","yaw":123.5,"pitch":-5.5,"roll":10})");
    EXPECT_EQ(r["model"], probetest::exiftool("Model", path));
    EXPECT_EQ(r["software"], probetest::exiftool("Software", path));
  }
}

TEST_F(StillReport, JpegWithoutAngles) {
  testsupport::CameraNote note = testsupport::fullCameraNote();
  note.zenith.reset();
  note.compass.reset();
  note.serialNumber.reset();
  const std::string path = dir_.write("plain.jpg", testsupport::cameraJpeg(note)).string();
  const auto run = runTagscope({path});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.resultLines()[0], "result: {\"status\":\"succeed\", \"type\":\"JPEG\", \"model\":\"KESTO OMNIRA Kite\", "
                                  "\"software\":\"1.20.3\", \"cpuVersion\":\"v0102\"}");
}

// A quote in a camera text must not end the JSON string; other bytes that JSON or the viewer's text
// handling cannot take become spaces, a backslash stays itself.
TEST_F(StillReport, CameraTextsStayValidJson) {
  testsupport::CameraNote note = testsupport::fullCameraNote();
  note.model = "KESTO \"OMNIRA\" Kite";
  note.software = "1.2\\3\t\xC3\xA9x   ";
  const std::string path = dir_.write("quote.jpg", testsupport::cameraJpeg(note)).string();
  const auto run = runTagscope({path});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto r = run.result();
  EXPECT_EQ(r["model"], "KESTO  OMNIRA  Kite");
  EXPECT_EQ(r["software"], "1.2\\3   x");
}

TEST_F(StillReport, Dng) {
  {
    uint32_t stripOffset = 0;
    const std::string path = dir_.write("still.DNG", dngWithStrip(ByteOrder::Big, 4096, stripOffset)).string();
    const auto run = runTagscope({path});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto r = run.result();
    EXPECT_EQ(r["type"], "DNG");
    EXPECT_EQ(r["model"], "KESTO OMNIRA Kite");
    EXPECT_EQ(r["model"], probetest::exiftool("Model", path));
    EXPECT_EQ(r["software"], probetest::exiftool("Software", path));
    EXPECT_EQ(r["yaw"], 123.5);
    EXPECT_EQ(r["jpeg"]["offset"], stripOffset);
    EXPECT_EQ(r["jpeg"]["bytes"], 4096);
    EXPECT_EQ(r.items().begin().key(), "status");
    EXPECT_EQ((--r.end()).key(), "jpeg");

    const auto dumped = runTagscope({"-dump", path});
    ASSERT_EQ(dumped.status, 0);
    EXPECT_NE(dumped.out.find("\nTable1: "), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("\nTable2: "), std::string::npos);
  }
}

// A JPEG another camera or program wrote (no Exif, or an Exif without the camera's readable note)
// is described by its frame header's size instead of failing.
TEST_F(StillReport, JpegWithoutTheCameraNoteGivesItsSize) {
  const Bytes sof = testsupport::jpegSegment(0xFFC0, {8, 0x07, 0x80, 0x0F, 0x00, 1, 1, 0x11, 0});  // 3840 x 1920
  const Bytes unreadableNote =
      testsupport::exifSegment(testsupport::rmknTiff(testsupport::fullCameraNote(), ByteOrder::Little));
  const std::pair<const char*, Bytes> cases[] = {
      {"phone.jpg", testsupport::jpegFile({testsupport::jfifSegment(), sof})},
      {"other-exif.JPG", testsupport::jpegFile({unreadableNote, testsupport::jpegSegment(0xFFC4, Bytes(20, 0)), sof})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto run = runTagscope({dir_.write(name, bytes).string()});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "result: {\"status\":\"succeed\", \"type\":\"JPEG\", \"width\":3840, \"height\":1920}\n");
  }
}

// Still failures: the parser's text, then the usage text and exit status 1, in well under a second.
TEST_F(StillReport, DamagedStillsFail) {
  uint32_t offset = 0;
  Bytes pastEnd = dngWithStrip(ByteOrder::Big, 4096, offset);
  pastEnd.resize(pastEnd.size() - 1);  // the strip's last byte is missing
  testsupport::CameraNote noTables = testsupport::fullCameraNote();
  Bytes noSubIfds = testsupport::cameraDng(noTables, {.withSubIfds = false});

  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty.jpg", {}, "empty.jpg is empty.\n"},
      {"text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'}, "ExifParser::attachJPEG() for '"},
      {"little-endian.jpg", testsupport::cameraJpeg(testsupport::fullCameraNote(), ByteOrder::Little),
       "ExifParser::attachJPEG() for '"},
      {"no-exif.jpg", testsupport::jpegFile({testsupport::jfifSegment()}), "ExifParser::attachJPEG() for '"},
      {"empty.dng", {}, "empty.dng is empty.\n"},
      {"past-end.dng", pastEnd, "ExifParser::attachDNG() failed - StripOffSets(0x0111) points past the end"},
      {"no-subifds.dng", noSubIfds, "ExifParser::attachDNG() failed - SubIFDs(0x014A) not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write(c.name, c.bytes).string();
    const auto run = runTagscope({path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_TRUE(run.resultLines().empty());
    EXPECT_TRUE(run.out.ends_with(probetest::usageText()));
    EXPECT_TRUE(run.prompt()) << run.cpuSeconds << " s of processor time, " << run.elapsed.count() << " s";
  }
}

}  // namespace
