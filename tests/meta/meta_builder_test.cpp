// The metadata transfer's reading of a source movie and the parts of its writing that work on bytes in
// memory: the rewritten copy of the user data (maker note, thumbnail, sensor-box window), the spherical
// description of the output frame and its padding, the tilt stream's correction flags and the progress lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "meta/meta_builder.h"
#include "mp4/container.h"
#include "mp4/uuid_box.h"
#include "orientation/axis_tilt_stream.h"
#include "orientation/video_stabilization_mode.h"
#include "orientation/view_heading.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/box_builder.h"
#include "tests/support/camera_note.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"

using testsupport::BoxBuilder;
using testsupport::Bytes;
using testsupport::CameraNote;
using testsupport::TempDir;
namespace mp4 = testsupport::mp4;

namespace {

constexpr std::array<uint8_t, 16> kXmpUuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                              0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A camera movie's boxes around an empty media data box: the model, the maker note, the position, a
// top-level XMP packet and tilt stream, and a video track of the given size with an optional description.
struct SourceMovie {
  std::string model = "KESTO OMNIRA Lark";
  std::optional<Bytes> rmkn = testsupport::rmknTiff(testsupport::fullCameraNote());
  std::optional<std::string> xyz = "+35.5000+139.2500+012.300/";
  std::optional<std::string> xmp;
  std::optional<std::string> axis;
  std::optional<std::string> spherical;
  double width = 640, height = 320;
  uint64_t creation = 3'700'000'000;

  Bytes build() const {
    BoxBuilder b;
    mp4::ftyp(b);
    b.open("moov");
    mp4::mvhd(b, 0, creation, 1000, 500);
    b.open("trak");
    mp4::tkhd(b, 0, creation, width, height);
    if (spherical) mp4::uuid(b, MP4::SphericalXML::_UUID, textBytes(*spherical));
    b.close();
    b.open("udta");
    if (!model.empty()) b.box("@mod", textBytes(model));
    if (rmkn) b.box("RMKN", *rmkn);
    if (xyz) b.box("@xyz", textBytes(*xyz));
    b.close();
    b.close();
    if (xmp) mp4::uuid(b, kXmpUuid, textBytes(*xmp));
    if (axis) mp4::uuid(b, MP4::AXIS::_UUID, textBytes(*axis));
    mp4::mdat(b, Bytes(16, 0));
    return b.data();
  }
};

std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

ExifParser::OMNIRA readNote(const uint8_t* bytes, uint64_t size) {
  ExifParser parser;
  parser.attachRMKN(bytes, size);
  ExifParser::OMNIRA note;
  parser.readOMNIRA(note);
  return note;
}

}  // namespace

TEST(MetaBuilderRead, TakesEveryFieldOfACameraMovie) {
  TempDir dir;
  SourceMovie movie;
  movie.xmp = "<x:xmpmeta>\n<exif:GPSImgDirection>2000/10</exif:GPSImgDirection>\n"
              "<VideoStabilization>yaw:enabled,image:disabled</VideoStabilization>\n</x:xmpmeta>";
  movie.axis = "tilt payload";
  movie.spherical = "<rdf:SphericalVideo>view</rdf:SphericalVideo>";
  const auto path = dir.write("source.mp4", movie.build());

  MetaBuilder builder("Panofuse.osx", "2.8.2.2019.07.18", true);
  ASSERT_TRUE(builder.readMeta(path.wstring(), false));
  EXPECT_EQ(builder.softwareName, "KESTO OMNIRA::Panofuse.osx 2.8.2.2019.07.18");
  EXPECT_EQ(builder.descriptionName, builder.softwareName);
  EXPECT_EQ(builder.sourcePath, path.wstring());
  EXPECT_EQ(builder.model, "KESTO OMNIRA Lark");
  EXPECT_EQ(builder.sourceCreationTime, 3'700'000'000u);
  EXPECT_EQ(builder.sourceProjectionType, 2);
  EXPECT_EQ(builder.topBottomCorrection, 1);
  EXPECT_EQ(builder.stabilization, 4);
  // The maker note's compass wins over the packet's direction (200°).
  ASSERT_TRUE(builder.gps.compassSet);
  EXPECT_FLOAT_EQ(static_cast<float>(builder.gps.compass), builder.makerNote.compass);
  EXPECT_NEAR(builder.gps.latitude.value, 35.5, 1e-4);
  EXPECT_NEAR(builder.gps.longitude.value, 139.25, 1e-4);
  EXPECT_EQ(builder.tiltStream, "tilt payload");
  EXPECT_EQ(builder.sphericalDescription, *movie.spherical);
  // Not rebuilt: the source's packet stays, as it has a position to go with it.
  EXPECT_EQ(builder.xmp, *movie.xmp);

  // Rebuilt: this program is the creator tool, and the packet's own stabilisation line is carried.
  ASSERT_TRUE(builder.readMeta(path.wstring(), true));
  EXPECT_NE(builder.xmp.find("KESTO OMNIRA::Panofuse.osx 2.8.2.2019.07.18"), std::string::npos);
  EXPECT_NE(builder.xmp.find("<VideoStabilization>yaw:enabled,image:disabled</VideoStabilization>"),
            std::string::npos);
  // A resolved stabilisation mode replaces that line.
  VideoStabilizationMode mode;
  mode.resolvedYaw = VideoStabilizationMode::LOCK_DIR;
  mode.image = 1;
  ASSERT_TRUE(builder.readMeta(path.wstring(), true, mode));
  EXPECT_NE(builder.xmp.find("<VideoStabilization>yaw:lockDir,image:enabled</VideoStabilization>"),
            std::string::npos);
}

TEST(MetaBuilderRead, CompassFallsBackToTheXmpAndAPacketIsAlwaysMade) {
  TempDir dir;
  CameraNote note = testsupport::fullCameraNote();
  note.compass.reset();
  note.zenith.reset();
  SourceMovie movie;
  movie.rmkn = testsupport::rmknTiff(note);
  movie.xmp = "<exif:GPSImgDirection>2000/10</exif:GPSImgDirection>";
  const auto withXmp = dir.write("xmp.mp4", movie.build());
  MetaBuilder builder("Panofuse");
  ASSERT_TRUE(builder.readMeta(withXmp.wstring(), false));
  ASSERT_TRUE(builder.gps.compassSet);
  EXPECT_NEAR(builder.gps.compass, 200.0, 1e-6);

  // No packet and no position: one is built anyway (re-encoded flag as asked).
  movie.xmp.reset();
  movie.xyz.reset();
  const auto bare = dir.write("bare.mp4", movie.build());
  ASSERT_TRUE(builder.readMeta(bare.wstring(), false));
  EXPECT_NE(builder.xmp.find("Panofuse"), std::string::npos);
  EXPECT_EQ(builder.xmp.find("GPSLatitude"), std::string::npos);
}

TEST(MetaBuilderRead, BrokenBoxesAreReportedAndSkipped) {
  TempDir dir;
  SourceMovie movie;
  movie.model.clear();
  movie.rmkn = Bytes{'n', 'o', 't', ' ', 'e', 'x', 'i', 'f', 0, 0, 0, 0};
  Bytes bytes = movie.build();
  const auto path = dir.write("broken.mp4", bytes);
  MetaBuilder builder("Panofuse");
  builder.topBottomCorrection = 7;
  std::string out = captured([&] { EXPECT_TRUE(builder.readMeta(path.wstring(), true)); });
  EXPECT_NE(out.find("MP4: RMKN parse failed: "), std::string::npos) << out;
  EXPECT_EQ(builder.sourceProjectionType, 0);
  EXPECT_EQ(builder.topBottomCorrection, -1);  // reset by the read, not taken from the broken note
  EXPECT_NEAR(builder.gps.latitude.value, 35.5, 1e-4);  // the steps after the maker note still ran

  // Empty @mod and RMKN boxes.
  BoxBuilder b;
  b.open("moov").open("udta").box("@mod").box("RMKN").close().close();
  const auto empty = dir.write("empty.mp4", b.data());
  out = captured([&] { EXPECT_TRUE(builder.readMeta(empty.wstring(), false)); });
  EXPECT_NE(out.find("Invalid @mod.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid RMKN.\n"), std::string::npos) << out;
  EXPECT_TRUE(builder.model.empty());

  captured([&] { EXPECT_FALSE(builder.readMeta(dir.wide("missing.mp4"), true)); });
}

TEST(MetaBuilderSphere, DescriptionOnlyForA2To1FrameAndPaddedTo1000) {
  struct Case {
    double width, height;
    bool forOutput;
    int sourceType;
    bool described;
  };
  for (const Case& c : {Case{3840, 1920, true, 2, true}, Case{3840, 2160, true, 2, false},
                        Case{3840, 1920, false, 2, false}, Case{3840, 1920, false, 1, true},
                        Case{0, 0, true, 1, false}}) {
    TempDir dir;
    SourceMovie movie;
    movie.width = c.width;
    movie.height = c.height;
    const auto path = dir.write("out.mp4", movie.build());
    MP4::Container container;
    ASSERT_TRUE(container.attach(path.wstring()));
    MetaBuilder builder("Panofuse.osx", "2.8", false);
    builder.sourceProjectionType = c.sourceType;
    builder.sourceCreationTime = 1234;
    const std::string out = captured([&] { builder.updateSphereXML(container, c.forOutput); });
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.described) {
      EXPECT_EQ(out, "Appned New GVF-BOX.\n");
      ASSERT_EQ(builder.sphericalDescription.size(), 1000u);
      ViewHeading view;
      ASSERT_TRUE(builder.currentViewHeading(view));
      EXPECT_EQ(view.stitchingSoftware, "KESTO OMNIRA::Panofuse");
      EXPECT_EQ(view.timestamp, 1234u);
      EXPECT_TRUE(std::isnan(view.heading));
    } else {
      EXPECT_EQ(out, "MP4: Not a spherical video.\n");
      EXPECT_TRUE(builder.sphericalDescription.empty());
    }
  }
}

TEST(MetaBuilderSphere, PaddingKeepsLongDescriptions) {
  std::string text(400, 'x');
  MetaBuilder::padSphericalDescription(text);
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text[400], '\n');
  EXPECT_EQ(text.find_first_not_of(' ', 401), std::string::npos);
  for (size_t size : {999u, 1000u, 1500u}) {
    std::string other(size, 'y');
    MetaBuilder::padSphericalDescription(other);
    EXPECT_EQ(other.size(), size == 999u ? 1000u : size);
  }
  std::string empty;
  MetaBuilder::padSphericalDescription(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(MetaBuilderSphere, ViewHeadingMergesIntoTheDescription) {
  MetaBuilder builder("Panofuse");
  ViewHeading view;
  EXPECT_FALSE(builder.currentViewHeading(view));
  ViewHeading wanted;
  wanted.heading = 90;
  wanted.pitch = -10;
  builder.attach(wanted, false);
  ASSERT_TRUE(builder.currentViewHeading(view));
  EXPECT_EQ(view.heading, 90);
  EXPECT_EQ(view.stitchingSoftware, "Panofuse");
  builder.attach(ViewHeading(), true);
  ASSERT_TRUE(builder.currentViewHeading(view));
  EXPECT_TRUE(std::isnan(view.heading));
  EXPECT_TRUE(std::isnan(view.pitch));
}

TEST(MetaBuilderTilt, ReferenceDecidesTheCorrectionWritten) {
  for (const auto& [reference, correction] : std::vector<std::pair<int, int>>{{-1, 1}, {-2, 0}, {-3, -1}, {0, -1}}) {
    AxisTiltStream stream;
    stream.entries.resize(3);
    stream.reference = reference;
    MetaBuilder builder("Panofuse");
    builder.attach(stream, ExifParser::VIDEO_STABILIZATION_YAW_2);
    EXPECT_EQ(builder.topBottomCorrection, correction) << reference;
    EXPECT_EQ(builder.stabilization, 4);
    EXPECT_EQ(builder.tiltStream.size(), 32u + 3 * 16u) << reference;
  }
  // A reference frame past the frames written gives no stream rather than an exception.
  AxisTiltStream beyond;
  beyond.entries.resize(2);
  beyond.reference = 5;
  MetaBuilder builder("Panofuse");
  captured([&] { builder.attach(beyond, ExifParser::VIDEO_STABILIZATION_NONE); });
  EXPECT_TRUE(builder.tiltStream.empty());
}

namespace {

// A sensor box payload: the 16-byte header (count, then the byte-order mark at 8-9) and records whose
// bytes all hold their own index.
Bytes sensorPayload(uint32_t records, uint32_t recordSize, bool bigEndian) {
  Bytes p;
  testsupport::put32(p, records, bigEndian ? testsupport::ByteOrder::Big : testsupport::ByteOrder::Little);
  p.resize(16, 0);
  if (bigEndian) {
    p[8] = 0x10;
    p[9] = 0x32;
  }
  for (uint32_t r = 0; r < records; ++r) p.insert(p.end(), recordSize, static_cast<uint8_t>(r + 1));
  return p;
}

}  // namespace

TEST(MetaBuilderUdta, SensorWindowIsMovedToTheFrontAndTheRestZeroed) {
  for (bool big : {true, false}) {
    Bytes p = sensorPayload(10, 16, big);
    ASSERT_TRUE(MetaBuilder::trimSensorPayload(p.data(), p.size(), 16, 3, 4));
    EXPECT_EQ(p[big ? 3 : 0], 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(p[16 + 16 * r], r + 4) << r;
    for (size_t i = 16 + 4 * 16; i < p.size(); ++i) ASSERT_EQ(p[i], 0) << i;
  }
  struct Case {
    uint32_t start, count;
  };
  // Windows that leave the payload, or keep everything (nothing would remain beside it).
  for (const Case& c : {Case{8, 3}, Case{0, 10}, Case{10, 1}, Case{0xFFFFFFFFu, 1}, Case{1, 0xFFFFFFFFu}}) {
    const Bytes original = sensorPayload(10, 24, true);
    Bytes p = original;
    EXPECT_FALSE(MetaBuilder::trimSensorPayload(p.data(), p.size(), 24, c.start, c.count)) << c.start;
    EXPECT_EQ(p, original);
  }
  Bytes tiny(8, 0);
  EXPECT_FALSE(MetaBuilder::trimSensorPayload(tiny.data(), tiny.size(), 16, 0, 0));
}

namespace {

Bytes udtaCopy(const Bytes& rmkn, size_t thumbnailBytes) {
  BoxBuilder b;
  b.open("udta");
  b.box("@mod", textBytes("KESTO OMNIRA Kite"));
  b.box("RMKN", rmkn);
  b.box("RTHU", Bytes(thumbnailBytes, 0xAB));
  b.box("RDTD", sensorPayload(6, 16, false));
  b.box("RDTC", sensorPayload(6, 24, true));
  b.close();
  return b.data();
}

// The payload of the first child of that type in a udta copy.
std::pair<size_t, size_t> child(const ByteArray& udta, const char* type) {
  size_t at = 8;
  while (at + 8 <= udta.size()) {
    const size_t size = (size_t{udta[at]} << 24) | (size_t{udta[at + 1]} << 16) | (size_t{udta[at + 2]} << 8) | udta[at + 3];
    if (std::memcmp(udta.data() + at + 4, type, 4) == 0) return {at + 8, size - 8};
    at += size;
  }
  return {0, 0};
}

}  // namespace

TEST(MetaBuilderUdta, CopyIsRewrittenInPlace) {
  CameraNote note = testsupport::fullCameraNote();
  note.adjZenith = 0;
  note.stabilize = 0;
  const Bytes original = udtaCopy(testsupport::rmknTiff(note), 4000);

  MetaBuilder builder("Panofuse");
  builder.topBottomCorrection = 1;
  builder.stabilization = ExifParser::VIDEO_STABILIZATION_LOCK_DIRECTION_2;
  std::wstring askedFor;
  builder.thumbnailMaker = [&](const std::wstring& movie, ByteArray& jpeg, int width, size_t budget) {
    askedFor = movie;
    EXPECT_EQ(width, 640);
    EXPECT_EQ(budget, 4000u);
    jpeg = ByteArray("\xFF\xD8jpeg\xFF\xD9", 8);
    return true;
  };
  ByteArray copy(original.data(), original.size());
  builder.rewriteUdtaCopy(copy, L"/out.mp4");
  ASSERT_EQ(copy.size(), original.size());
  EXPECT_EQ(askedFor, L"/out.mp4");

  const auto [rmknAt, rmknSize] = child(copy, "RMKN");
  const ExifParser::OMNIRA written = readNote(copy.data() + rmknAt, rmknSize);
  EXPECT_EQ(written.type, 1);
  EXPECT_EQ(written.adjZenith, 1);
  EXPECT_EQ(written.stabilize, 5);

  const auto [thumbAt, thumbSize] = child(copy, "RTHU");
  ASSERT_EQ(thumbSize, 4000u);
  EXPECT_EQ(std::memcmp(copy.data() + thumbAt, "\xFF\xD8jpeg\xFF\xD9", 8), 0);
  for (size_t i = 8; i < thumbSize; ++i) ASSERT_EQ(copy[thumbAt + i], 0) << i;

  // No trim window: the sensor boxes are copied as they are.
  const auto [rdtdAt, rdtdSize] = child(copy, "RDTD");
  EXPECT_EQ(std::memcmp(copy.data() + rdtdAt, original.data() + rdtdAt, rdtdSize), 0);

  // With one, both are cut to it.
  builder.trimStream(2, 3);
  ByteArray trimmed(original.data(), original.size());
  builder.rewriteUdtaCopy(trimmed, L"/out.mp4");
  const auto [rdtcAt, rdtcSize] = child(trimmed, "RDTC");
  EXPECT_EQ(trimmed[rdtcAt + 3], 3);               // big-endian count
  EXPECT_EQ(trimmed[rdtcAt + 16], 3);              // record 2 (bytes hold index + 1) now first
  EXPECT_EQ(trimmed[rdtcAt + 16 + 3 * 24], 0);     // zeroed behind the window
  const auto [dAt, dSize] = child(trimmed, "RDTD");
  EXPECT_EQ(trimmed[dAt], 3);                      // little-endian count
  EXPECT_EQ(trimmed[dAt + 16], 3);
}

TEST(MetaBuilderUdta, ThumbnailThatCannotBeMadeFreesTheBoxAndBadNotesAreReported) {
  MetaBuilder builder("Panofuse");
  builder.thumbnailMaker = [](const std::wstring&, ByteArray&, int, size_t) { return false; };
  builder.topBottomCorrection = 1;
  builder.stabilization = ExifParser::VIDEO_STABILIZATION_YAW;
  // A maker note without the tags the updaters need: each says so, and the rest still happens.
  const Bytes original = udtaCopy(Bytes(40, 0), 100);
  ByteArray copy(original.data(), original.size());
  const std::string out = captured([&] { builder.rewriteUdtaCopy(copy, L"/out.mp4"); });
  EXPECT_NE(out.find("ProjectionType update failed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SphereAdjZenith update failed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("VideoStabilization update failed.\n"), std::string::npos) << out;
  EXPECT_EQ(child(copy, "RTHU").second, 0u);
  const auto [freeAt, freeSize] = child(copy, "free");
  ASSERT_EQ(freeSize, 100u);
  for (size_t i = 0; i < freeSize; ++i) ASSERT_EQ(copy[freeAt + i], 0) << i;

  // A udta whose children claim more than it holds is walked no further (and nothing is written past it).
  BoxBuilder b;
  b.open("udta").header(0x7FFFFFF0, "RTHU").zeros(8).close();
  const Bytes lying = b.data();
  ByteArray bad(lying.data(), lying.size());
  builder.rewriteUdtaCopy(bad, L"/out.mp4");
  EXPECT_EQ(Bytes(bad.data(), bad.data() + bad.size()), lying);
}

TEST(MetaBuilderProgress, LinesOfTheSteps) {
  const std::string out = captured([] {
    for (int step : {0, 2, 4, 6, 8, 10, 12}) MetaBuilder::progress(step);
  });
  EXPECT_EQ(out,
            "processing meta    0 0.00/100.00\n"
            "processing meta    2 20.00/100.00\n"
            "processing meta    4 40.00/100.00\n"
            "processing meta    6 60.00/100.00\n"
            "processing meta    8 80.00/100.00\n"
            "processing meta   10 100.00/100.00\n"
            "processing meta   10 100.00/100.00\n");
}

// The stabilisation line of a source packet, carried into the rebuilt one: up to the last closing tag
// on the opening tag's line; an opening tag without one on its line is passed over.
TEST(MetaBuilderRead, StabilizationSummaryOfTheSourcePacket) {
  struct Case {
    const char* packet;
    const char* carried;  // nullptr: none
  };
  for (const Case& c : {Case{"<VideoStabilization>yaw:enabled</VideoStabilization>", "yaw:enabled"},
                        Case{"<VideoStabilization>a</VideoStabilization>b</VideoStabilization>\n",
                             "a</VideoStabilization>b"},
                        Case{"<VideoStabilization>split\n</VideoStabilization>\n<VideoStabilization>x</VideoStabilization>", "x"},
                        Case{"<VideoStabilization>never closed", nullptr}}) {
    TempDir dir;
    SourceMovie movie;
    movie.xmp = c.packet;
    const auto path = dir.write("source.mp4", movie.build());
    MetaBuilder builder("Panofuse");
    ASSERT_TRUE(builder.readMeta(path.wstring(), true));
    if (c.carried != nullptr) {
      EXPECT_NE(builder.xmp.find(std::string("<VideoStabilization>") + c.carried + "</VideoStabilization>\n"),
                std::string::npos) << builder.xmp;
    } else {
      EXPECT_EQ(builder.xmp.find("VideoStabilization"), std::string::npos) << builder.xmp;
    }
  }
}

// The spatial sound of a newest-model movie reaches the output whole (without a window, however the
// whole track is asked for) or as the window asked for; either way the update succeeds.
TEST(MetaBuilderUpdate, SpatialSoundWholeOrWindowed) {
  constexpr unsigned kToTheEnd = std::numeric_limits<unsigned>::max();
  const struct {
    const char* name;
    std::function<bool(MetaBuilder&, const std::wstring&)> read;  // empty: readSpatialData is not called
    uint64_t seconds;                                             // of sound in the output
  } cases[] = {
      {"not asked for", nullptr, 2},
      {"whole, in seconds", [](MetaBuilder& b, const std::wstring& p) { return b.readSpatialData(p, 0.0, -1.0); }, 2},
      {"whole, in whole seconds",
       [&](MetaBuilder& b, const std::wstring& p) { return b.readSpatialData(p, 0u, kToTheEnd); }, 2},
      {"one second", [](MetaBuilder& b, const std::wstring& p) { return b.readSpatialData(p, 1u, 1u); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    edits::MovieLayout layout;
    layout.spatialSeconds = 2;
    layout.udtaContents = [](BoxBuilder& b) { b.box("@mod", textBytes("KESTO OMNIRA Ibis")); };
    const auto source = dir.path() / "source.mp4";
    edits::buildMovie(layout).write(source.string());
    edits::MovieLayout output;
    output.udta = false;
    const auto out = dir.path() / "out.mp4";
    edits::buildMovie(output).write(out.string());

    MetaBuilder builder("Panofuse");
    ASSERT_TRUE(builder.readMeta(source.wstring(), true));
    if (c.read) {
      ASSERT_TRUE(c.read(builder, source.wstring()));
    }
    const std::string text =
        captured([&] { EXPECT_TRUE(builder.updateMetaWithoutAddingFullRange(out.wstring(), nullptr)); });
    EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    EXPECT_EQ(edits::treeProblem(out.string()), "");
    MP4::Container written;
    ASSERT_TRUE(written.attach(out.wstring()));
    const MP4::BOX* radt = written.findFirst("uuid.RADT");
    ASSERT_NE(radt, nullptr);
    EXPECT_EQ(radt->size(), 8 + c.seconds * 48000 * 8);
    const MP4::BOX* rdt9 = written.findFirst("moov.udta.RDT9");
    ASSERT_NE(rdt9, nullptr);
    EXPECT_EQ(edits::be64At(out.string(), rdt9->payloadStart()), radt->start());
  }
}
