// The box tree of well-formed files: which class each box becomes, the fields each parser keeps, path
// lookup, the container's shortcuts, the dump lines, and the header primitives that editors use.
#include <gtest/gtest.h>

#include <cmath>

#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/spatial_data.h"
#include "mp4/user_data_boxes.h"
#include "mp4/uuid_box.h"
#include "mp4_fixture.h"
#include "tests/support/mp4_boxes.h"

using testsupport::BoxBuilder;
using testsupport::Bytes;
namespace fx = testsupport::mp4;

namespace {

// The record states profile 0x42 (66) and level 0x1F (31). The low five bits of 0xE0 count the
// parameter sets, here none, which is enough to check that the box becomes an AVCC.
Bytes avcEntry() {
  BoxBuilder b;
  fx::avc1(b, 3840, 1920, {1, 0x42, 0xC0, 0x1F, 0xFF, 0xE0});
  return b.data();
}

// Four channels of 16 bits, with the rate as 16.16 fixed point, hence the shift. SA3D goes in as a
// child box behind the entry's own fields, so the reader must step over those to find it.
Bytes pcmEntry() {
  BoxBuilder b;
  BoxBuilder sa3d;
  sa3d.box("SA3D", {0, 0, 1, 4});
  fx::sowt(b, 4, 16, 48000u << 16, sa3d.data(), 1, 0xFFFE);
  return b.data();
}

// ftyp, moov (mvhd, video trak, audio trak, udta with the camera's boxes), mdat.
Bytes cameraMovie() {
  BoxBuilder b;
  fx::ftyp(b);
  b.open("moov");
  // Version 0, time stamp 3600, then 12500 units at 1000 per second: 12.5 seconds.
  fx::mvhd(b, 0, 3600, 1000, 12500);
  fx::Track video;
  video.width = 3840;
  video.height = 1920;
  video.creation = 3600;
  video.timeScale = 30000;
  // Equals the stts run below: 375 samples of 1001 units. The size table lists only three samples,
  // so this movie serves for parsing and not for playing.
  video.duration = 375375;
  video.sampleEntry = avcEntry();
  video.stts = {{375, 1001}};
  video.stsc = {{1, 1, 1}, {2, 5, 1}};
  video.sampleSizes = {100, 200, 300};
  video.chunkOffsets = {4096, 8192};
  fx::track(b, video);
  fx::Track audio;
  audio.handler = "soun";
  audio.timeScale = 48000;
  audio.sampleEntry = pcmEntry();
  // One size for every sample, 4 channels of 2 bytes, so no size table is stored; the total must
  // come out as 8 x 1000.
  audio.sampleSize = 8;
  audio.sampleCount = 1000;
  audio.chunkOffsets = {1 << 20};
  // Selects co64 in place of stco, so one movie covers both kinds of offset table.
  audio.chunkOffsets64 = true;
  fx::track(b, audio);
  b.open("udta");
  fx::xyz(b, "+35.6895+139.6917/");
  fx::loci(b, 139.6917, 35.6895, 40.0);
  // Differs from the box that fx::xyz writes only in its first byte, '@' against 0xA9. The two
  // must be neither typed nor looked up alike.
  b.box("@xyz", {'+', '3', '5'});
  b.box("RMKN", {'K', 'e', 's', 't', 'o', 0, 0, 0, 0, 0});
  b.close();
  b.close();  // moov
  fx::mdat(b, Bytes(64, 0xAB));
  return b.data();
}

}  // namespace

TEST_F(Mp4Test, CameraMovieBecomesTypedTree) {
  MP4::Container& c = parse(cameraMovie());
  const MP4::ROOT* root = c.root();
  ASSERT_NE(root, nullptr);
  // The root sits at -1 so that top-level boxes have depth 0, which the dump prints without
  // indentation.
  EXPECT_EQ(root->depth(), -1);
  EXPECT_EQ(root->name(), "root");
  ASSERT_EQ(root->children().size(), 3u);
  EXPECT_NE(dynamic_cast<const MP4::FTYP*>(root->children()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const MP4::MOOV*>(root->children()[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<const MP4::MDAT*>(root->children()[2].get()), nullptr);
  // The shortcuts must give the very objects of the tree, so addresses are compared and not
  // contents.
  EXPECT_EQ(c.movie(), root->children()[1].get());
  EXPECT_EQ(c.mediaData(), root->children()[2].get());
  EXPECT_EQ(c.mediaData()->size(), 72u);

  const auto* mvhd = first<MP4::MVHD>("moov.mvhd");
  ASSERT_NE(mvhd, nullptr);
  EXPECT_EQ(mvhd->timeStamp(), 3600u);
  EXPECT_FLOAT_EQ(mvhd->timeScale(), 1000.0f);
  // This duration is in seconds, 12500 / 1000, whereas the mdhd duration below stays in units of
  // its time scale.
  EXPECT_FLOAT_EQ(mvhd->duration(), 12.5f);

  const auto tracks = all("moov.trak");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(c.videoTrack(), tracks[0]);  // the audio track has width 0
  // The path matches both tracks; the video one is found because it comes first in moov.
  const auto* tkhd = first<MP4::TKHD>("moov.trak.tkhd");
  ASSERT_NE(tkhd, nullptr);
  EXPECT_EQ(tkhd->width(), 3840u);
  EXPECT_EQ(tkhd->height(), 1920u);

  const auto* mdhd = first<MP4::MDHD>("moov.trak.mdia.mdhd");
  ASSERT_NE(mdhd, nullptr);
  EXPECT_EQ(mdhd->timeScale(), 30000u);
  EXPECT_EQ(mdhd->duration(), 375375u);

  const auto* stsd = first<MP4::STSD>("moov.trak.mdia.minf.stbl.stsd");
  ASSERT_NE(stsd, nullptr);
  EXPECT_EQ(stsd->entryCount(), 1u);
  EXPECT_NE(first<MP4::AVCC>("moov.trak.mdia.minf.stbl.stsd.avc1.avcC"), nullptr);

  const auto* stts = first<MP4::STTS>("moov.trak.mdia.minf.stbl.stts");
  ASSERT_NE(stts, nullptr);
  ASSERT_EQ(stts->entries().size(), 1u);
  EXPECT_EQ(stts->entries()[0].sampleCount, 375u);
  EXPECT_EQ(stts->entries()[0].sampleDelta, 1001u);
  const auto* stsc = first<MP4::STSC>("moov.trak.mdia.minf.stbl.stsc");
  ASSERT_NE(stsc, nullptr);
  ASSERT_EQ(stsc->entries().size(), 2u);
  EXPECT_EQ(stsc->entries()[1].firstChunk, 2u);
  EXPECT_EQ(stsc->entries()[1].samplesPerChunk, 5u);

  const auto sizes = all("moov.trak.mdia.minf.stbl.stsz");
  ASSERT_EQ(sizes.size(), 2u);
  const auto* videoSizes = dynamic_cast<const MP4::STSZ*>(sizes[0]);
  EXPECT_EQ(videoSizes->sampleSizes(), (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_EQ(videoSizes->sampleTotal(), 600u);
  const auto* audioSizes = dynamic_cast<const MP4::STSZ*>(sizes[1]);
  // With a fixed sample size the list stays empty, so code that needs the amount of data must use
  // sampleTotal().
  EXPECT_TRUE(audioSizes->sampleSizes().empty());
  EXPECT_EQ(audioSizes->sampleTotal(), 8000u);

  // Chunk offsets are not loaded; the table position is the file offset after the entry count.
  const auto* stco = first<MP4::STCO>("moov.trak.mdia.minf.stbl.stco");
  ASSERT_NE(stco, nullptr);
  EXPECT_EQ(stco->entryCount(), 2u);
  // 16 bytes are the box header (8), version and flags (4) and the entry count (4).
  EXPECT_EQ(stco->tablePosition(), stco->start() + 16);
  const auto* co64 = first<MP4::CO64>("moov.trak.mdia.minf.stbl.co64");
  ASSERT_NE(co64, nullptr);
  EXPECT_EQ(co64->entryCount(), 1u);
  EXPECT_EQ(co64->entrySize(), 8u);

  const auto* sowt = first<MP4::SOWT>("moov.trak.mdia.minf.stbl.stsd.sowt");
  ASSERT_NE(sowt, nullptr);
  EXPECT_EQ(sowt->dataReferenceIndex(), 1u);
  EXPECT_EQ(sowt->channelCount(), 4u);
  EXPECT_EQ(sowt->sampleSize(), 16u);
  EXPECT_EQ(sowt->preDefined(), 0xFFFEu);
  // The getter returns the raw 16.16 value; the rate in Hz is its upper half.
  EXPECT_EQ(sowt->sampleRate(), 48000u << 16);
  const MP4::BOX* sa3d = c.findFirst("moov.trak.mdia.minf.stbl.stsd.sowt.SA3D");
  ASSERT_NE(sa3d, nullptr);
  // typeid demands the plain class itself; a dynamic_cast to BOX would also accept a derived one.
  EXPECT_EQ(typeid(*sa3d), typeid(MP4::BOX));
}

// Code that changes the size of a box walks the parents until null and corrects each one. The null
// above moov ends that walk before the root, which has no header in the file to correct.
TEST_F(Mp4Test, ParentLinksStopAtTopLevelContainers) {
  MP4::Container& c = parse(cameraMovie());
  const MP4::ROOT* root = c.root();
  EXPECT_EQ(root->children()[0]->parent(), root);  // ftyp
  EXPECT_EQ(root->children()[2]->parent(), root);  // mdat
  EXPECT_EQ(c.movie()->parent(), nullptr);
  const MP4::BOX* stco = c.findFirst("moov.trak.mdia.minf.stbl.stco");
  // Walking up from deep inside moov ends at moov, never at the root.
  const MP4::BOX* top = stco;
  int steps = 0;
  while (top->parent() != nullptr) {
    top = top->parent();
    ++steps;
  }
  EXPECT_EQ(top, c.movie());
  // stbl, minf, mdia, trak and moov.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(stco->depth(), 5);
}

TEST_F(Mp4Test, UserDataBoxesAreTypedOnlyInTheirQuickTimeForms) {
  MP4::Container& c = parse(cameraMovie());
  const auto* udta = dynamic_cast<const MP4::UDTA*>(c.findFirst("moov.udta"));
  ASSERT_NE(udta, nullptr);
  ASSERT_EQ(udta->children().size(), 4u);
  const auto* xyz = dynamic_cast<const MP4::XYZ*>(udta->children()[0].get());
  ASSERT_NE(xyz, nullptr);
  EXPECT_EQ(xyz->text(), "+35.6895+139.6917/");
  EXPECT_EQ(xyz->textLength(), 18u);
  // The language is packed as three 5-bit letters, each less 0x60: 0x15C7 holds 5, 14 and 7, which
  // is "eng".
  EXPECT_EQ(xyz->language(), 0x15C7u);
  const auto* loci = dynamic_cast<const MP4::LOCI*>(udta->children()[1].get());
  ASSERT_NE(loci, nullptr);
  // A 16.16 number is stored in steps of 1/65536, about 0.000015, so these decimals come back only
  // nearly. The altitude 40.0 has no fraction and compares exactly.
  EXPECT_NEAR(loci->longitude(), 139.6917, 1e-4);
  EXPECT_NEAR(loci->latitude(), 35.6895, 1e-4);
  EXPECT_TRUE(loci->hasAltitude());
  EXPECT_DOUBLE_EQ(loci->altitude(), 40.0);
  EXPECT_EQ(typeid(*udta->children()[2]), typeid(MP4::BOX));  // @xyz
  EXPECT_EQ(typeid(*udta->children()[3]), typeid(MP4::BOX));  // RMKN

  // Each spelling must find just its own box, although three of the four type bytes agree.
  const auto atSign = all("moov.udta.@xyz");
  ASSERT_EQ(atSign.size(), 1u);
  EXPECT_EQ(atSign[0], udta->children()[2].get());
  const auto copyright = all("moov.udta.\xA9xyz");
  ASSERT_EQ(copyright.size(), 1u);
  EXPECT_EQ(copyright[0], xyz);
  EXPECT_EQ(c.findFirst("moov.udta.RMKN")->size(), 18u);
}

TEST_F(Mp4Test, LociWithoutRoomForAltitude) {
  BoxBuilder b;
  b.open("moov").open("udta");
  // 18 payload bytes: two more than the position needs, two fewer than an altitude.
  b.openFull("loci", 0).u16(0x55C4).u8(0).u8(0).fixed16(-0.5).fixed16(51.25).u16(0xFFFF).close();
  b.close().close();
  parse(b.data());
  const auto* loci = first<MP4::LOCI>("moov.udta.loci");
  ASSERT_NE(loci, nullptr);
  EXPECT_EQ(loci->size(), 26u);
  EXPECT_TRUE(loci->hasPosition());
  // The two 0xFFFF bytes must not be taken for half of an altitude; the position in front of them
  // still counts.
  EXPECT_FALSE(loci->hasAltitude());
  EXPECT_DOUBLE_EQ(loci->longitude(), -0.5);
  EXPECT_DOUBLE_EQ(loci->latitude(), 51.25);
}

TEST_F(Mp4Test, FixedSampleSizeTotalIsComputedIn64Bits) {
  BoxBuilder b;
  b.open("moov").open("trak").open("mdia").open("minf").open("stbl");
  // 0x10000 bytes times 0x20000 samples is 2^16 x 2^17 = 2^33. In 32 bits that product would wrap
  // to 0.
  fx::stsz(b, 0x10000, 0x20000);
  b.close().close().close().close().close();
  parse(b.data());
  const auto* stsz = first<MP4::STSZ>("moov.trak.mdia.minf.stbl.stsz");
  ASSERT_NE(stsz, nullptr);
  EXPECT_TRUE(stsz->sampleSizes().empty());
  EXPECT_EQ(stsz->sampleTotal(), uint64_t{1} << 33);
}

TEST_F(Mp4Test, SpatialDataUuidHoldsASecondTrack) {
  BoxBuilder b;
  b.open("moov").close();
  // The 16 identifier bytes stand between the box header and the first child, so child parsing has
  // to begin 24 bytes into the box.
  b.open("uuid").bytes(Bytes(MP4::SpatialData::_UUID.begin(), MP4::SpatialData::_UUID.end()));
  b.box("RADT", Bytes(32, 0x11));
  fx::Track ratr;
  // The same layout as a trak under another type. It must become a TRAK, or the tables inside it
  // could not be reached by path.
  ratr.type = "RATR";
  ratr.handler = "soun";
  ratr.sampleSize = 0;
  ratr.sampleSizes = {16, 16};
  ratr.chunkOffsets = {100};
  fx::track(b, ratr);
  b.close();
  fx::uuid(b, MP4::XMP::_UUID, {'<', 'x', '/', '>'});
  MP4::Container& c = parse(b.data());

  const auto uuids = all("uuid");
  ASSERT_EQ(uuids.size(), 2u);
  const auto* spatial = dynamic_cast<const MP4::UUID*>(uuids[0]);
  ASSERT_NE(spatial, nullptr);
  EXPECT_TRUE(spatial->hasChild());
  EXPECT_TRUE(spatial->hasIdentifier(MP4::SpatialData::_UUID));
  // A uuid box either has children or keeps its payload as data; this one has children, so its
  // data stays empty.
  EXPECT_TRUE(spatial->data().empty());
  // Like moov, a top-level uuid with children has no parent link to the root.
  EXPECT_EQ(spatial->parent(), nullptr);
  ASSERT_EQ(spatial->children().size(), 2u);
  EXPECT_EQ(typeid(*spatial->children()[0]), typeid(MP4::BOX));  // RADT
  EXPECT_NE(dynamic_cast<const MP4::TRAK*>(spatial->children()[1].get()), nullptr);
  EXPECT_NE(c.findFirst("uuid.RATR.tkhd"), nullptr);
  EXPECT_NE(c.findFirst("uuid.RATR.mdia.mdhd"), nullptr);
  EXPECT_NE(c.findFirst("uuid.RADT"), nullptr);
  const auto* stsz = first<MP4::STSZ>("uuid.RATR.mdia.minf.stbl.stsz");
  ASSERT_NE(stsz, nullptr);
  EXPECT_EQ(stsz->sampleTotal(), 32u);

  const auto* xmp = dynamic_cast<const MP4::UUID*>(uuids[1]);
  EXPECT_FALSE(xmp->hasChild());
  EXPECT_TRUE(xmp->children().empty());
  EXPECT_EQ(xmp->data(), "<x/>");
  // 24 bytes are the box header (8) and the identifier (16).
  EXPECT_EQ(xmp->data().size(), xmp->size() - 24);
}

TEST_F(Mp4Test, OtherUuidPayloadIsKeptWholeAndNeverSearched) {
  // A payload that looks like boxes, longer than one 512-byte piece.
  BoxBuilder inner;
  inner.box("RADT", Bytes(1200, 'r'));
  BoxBuilder b;
  fx::uuid(b, MP4::AXIS::_UUID, inner.data());
  MP4::Container& c = parse(b.data());
  const auto* axis = first<MP4::UUID>("uuid");
  ASSERT_NE(axis, nullptr);
  EXPECT_TRUE(axis->hasIdentifier(MP4::AXIS::_UUID));
  // Comparing the whole string shows that the pieces are joined in order, with nothing lost or
  // repeated at their borders.
  EXPECT_EQ(axis->data(), std::string(inner.data().begin(), inner.data().end()));
  // The payload holds a well-formed RADT box, but only the spatial-data identifier opens a uuid to
  // the search.
  EXPECT_EQ(c.findFirst("uuid.RADT"), nullptr);
}

TEST_F(Mp4Test, FindVisitsEveryMatchUntilTheActionStops) {
  BoxBuilder b;
  b.open("moov");
  for (int i = 0; i < 3; ++i) {
    fx::Track t;
    // The widths are 100, 200 and 300, so each of the three tracks could be a picture and the
    // choice between them is tested.
    t.width = 100.0 * (i + 1);
    t.height = 50;
    fx::track(b, t);
  }
  b.close();
  b.open("moov");  // a second movie box: "moov.trak" visits its tracks too
  fx::Track extra;
  fx::track(b, extra);
  b.close();
  MP4::Container& c = parse(b.data());

  int calls = 0;
  // The comma expression counts the visit and then returns true, which asks the search to go on;
  // false asks it to stop.
  c.find("moov.trak", [&](const MP4::BOX&) { return ++calls, true; });
  // Three tracks in the first moov and one in the second.
  EXPECT_EQ(calls, 4);
  calls = 0;
  c.find("moov.trak", [&](const MP4::BOX&) { return ++calls, false; });
  // The stop ends the search in the first moov; the root's loop goes on into the second.
  EXPECT_EQ(calls, 2);
  calls = 0;
  // A search started on a box takes a path relative to its children, so "moov" is not repeated.
  // With a single moov to search, the stop leaves one visit.
  c.movie()->find("trak", [&](const MP4::BOX&) { return ++calls, false; });
  EXPECT_EQ(calls, 1);

  // The video track is the last one with a width, in the first movie box's order.
  const auto tracks = all("moov.trak");
  EXPECT_EQ(c.videoTrack(), tracks[2]);

  int missing = 0, present = 0;
  // The action runs only when the path matches nothing, so the first counter rises and the second
  // stays 0.
  c.if_not_found("moov.udta", [&] { ++missing; });
  c.if_not_found("moov.trak.tkhd", [&] { ++present; });
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(present, 0);
  // Paths that are too short or do not continue with a dot match nothing.
  EXPECT_EQ(c.findFirst("moo"), nullptr);
  EXPECT_EQ(c.findFirst("moov/trak"), nullptr);
  // tkhd has no children, so a path that goes on below it must find nothing and not fall back to
  // tkhd itself.
  EXPECT_EQ(c.findFirst("moov.trak.tkhd.xxxx"), nullptr);
}

TEST_F(Mp4Test, LargeFormAndSizeRewrite) {
  BoxBuilder b;
  fx::ftyp(b);
  b.openLarge("mdat").zeros(40).close();
  b.open("free").zeros(4).close();
  MP4::Container& c = parse(b.data());
  const MP4::BOX* mdat = c.mediaData();
  ASSERT_NE(mdat, nullptr);
  EXPECT_TRUE(mdat->large());
  // A 16-byte header and 40 bytes of payload.
  EXPECT_EQ(mdat->size(), 56u);
  EXPECT_EQ(mdat->payloadStart(), mdat->start() + 16);
  ASSERT_EQ(c.root()->children().size(), 3u);  // the box after it is found from the 64-bit size

  {
    GLTK::FileIO f(path_, 'a');
    // An arbitrary position away from both headers, to show that writing a size puts the file
    // position back.
    ASSERT_TRUE(f.seek_set(5));
    EXPECT_TRUE(mdat->size(f, 0x123456789AULL));
    EXPECT_EQ(f.position(), 5u);
    // The same call on a box with a 32-bit header writes the four bytes at its start.
    EXPECT_TRUE(c.findFirst("free")->size(f, 0x11223344));
  }
  // Read after the block above has ended, so that the FileIO is gone and its writes are in the
  // file.
  const Bytes file = testsupport::readFile(dir_.path() / "movie.mp4");
  const size_t at = mdat->start();
  // The marker 1 and the type are unchanged; the new value goes big-endian into the eight bytes
  // behind them.
  EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 16),
            (Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A}));
  const size_t freeAt = c.findFirst("free")->start();
  EXPECT_EQ(Bytes(file.begin() + freeAt, file.begin() + freeAt + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(mdat->size(), 56u);  // the object keeps the parsed size
}

TEST_F(Mp4Test, SizeZeroExtendsToTheEndOfTheFile) {
  BoxBuilder b;
  fx::ftyp(b);
  // A stored size of 0 means the box runs to the end of the file. The parsed object reports the
  // real extent, 8 + 1000 bytes, and not the 0.
  b.toEnd("mdat").zeros(1000);
  MP4::Container& c = parse(b.data());
  const MP4::BOX* mdat = c.mediaData();
  ASSERT_NE(mdat, nullptr);
  EXPECT_EQ(mdat->end(), b.data().size());
  EXPECT_EQ(mdat->size(), 1008u);
}

TEST_F(Mp4Test, TimeStampsAreWrittenInTheVersionsWidth) {
  BoxBuilder b;
  b.open("moov");
  // Version 1 has 64-bit times, and 0x100000000 is the first value that 32 bits cannot hold. The
  // duration is 60 units at 600 per second, 0.1 seconds.
  fx::mvhd(b, 1, 0x100000000ULL, 600, 60);
  fx::Track t;
  t.width = 64;
  t.height = 32;
  t.creation = 7;
  fx::track(b, t);
  b.close();
  parse(b.data());
  const auto* mvhd = first<MP4::MVHD>("moov.mvhd");
  const auto* tkhd = first<MP4::TKHD>("moov.trak.tkhd");
  const auto* mdhd = first<MP4::MDHD>("moov.trak.mdia.mdhd");
  EXPECT_EQ(mvhd->version(), 1u);
  EXPECT_EQ(mvhd->timeStamp(), 0x100000000ULL);
  EXPECT_FLOAT_EQ(mvhd->duration(), 0.1f);
  EXPECT_EQ(tkhd->timeStamp(), 7u);
  {
    GLTK::FileIO f(path_, 'a');
    EXPECT_TRUE(mvhd->setTimeStamp(f, 0x0102030405060708ULL));
    EXPECT_TRUE(tkhd->setTimeStamp(f, 0xAABBCCDD));
    EXPECT_TRUE(mdhd->setTimeStamp(f, 0x11223344));
    // All three setters leave the position where it was, here at the start.
    EXPECT_EQ(f.position(), 0u);
  }
  // The setters are checked through the file, so it is parsed afresh and the boxes are looked up
  // again; the pointers above belong to the tree from before.
  parse(testsupport::readFile(dir_.path() / "movie.mp4"));
  EXPECT_EQ(first<MP4::MVHD>("moov.mvhd")->timeStamp(), 0x0102030405060708ULL);
  EXPECT_EQ(first<MP4::TKHD>("moov.trak.tkhd")->timeStamp(), 0xAABBCCDDu);
  EXPECT_EQ(first<MP4::MDHD>("moov.trak.mdia.mdhd")->timeStamp(), 0x11223344u);
  EXPECT_EQ(first<MP4::TKHD>("moov.trak.tkhd")->width(), 64u);  // nothing else moved
}

TEST_F(Mp4Test, CopyToCopiesTheWholeBox) {
  BoxBuilder b;
  fx::ftyp(b);
  b.open("free").zeros(3000).close();
  MP4::Container& c = parse(b.data());
  const MP4::BOX* freeBox = c.findFirst("free");
  {
    GLTK::FileIO src(path_, 'r');
    GLTK::FileIO dst(dir_.wide("copy"), 'w');
    EXPECT_TRUE(freeBox->copyTo(src, dst));
  }
  const Bytes copy = testsupport::readFile(dir_.path() / "copy");
  // free is the last box, so its header and payload are the bytes from its start to the end of the
  // file.
  EXPECT_EQ(copy, Bytes(b.data().begin() + static_cast<long>(freeBox->start()), b.data().end()));
}

TEST_F(Mp4Test, TrackWidthsAreTruncatedTowardZero) {
  BoxBuilder b;
  b.open("moov");
  fx::Track negative;
  // -2.5 must become -2; rounding down would give -3.
  negative.width = -2.5;
  negative.height = 10.75;
  fx::track(b, negative);
  b.close();
  MP4::Container& c = parse(b.data());
  const auto* tkhd = first<MP4::TKHD>("moov.trak.tkhd");
  // width() is unsigned, so the cast is needed to see the negative value.
  EXPECT_EQ(static_cast<int32_t>(tkhd->width()), -2);
  EXPECT_EQ(tkhd->height(), 10u);
  EXPECT_EQ(c.videoTrack(), nullptr);  // a negative width is no picture
}

TEST_F(Mp4Test, DumpPrintsEveryLineInItsForm) {
  BoxBuilder b;
  // No compatible brands: 8 bytes of header, a 4-byte brand and a 4-byte version give the 16 in
  // the dump.
  fx::ftyp(b, "isom", {});
  b.open("moov");
  fx::mvhd(b, 0, 42, 1000, 0);
  b.open("trak");
  fx::tkhd(b, 0, 42, 1920, 960);
  b.open("mdia");
  fx::mdhd(b, 0, 42, 48000, 96000);
  b.open("minf").open("stbl");
  b.openFull("stsd", 0).u32(1).bytes(pcmEntry()).close();
  fx::stts(b, {{1, 1}});
  fx::stsc(b, {});
  fx::stsz(b, 4, 10);
  fx::stco(b, {1});
  b.close().close().close().close();
  b.open("udta");
  fx::xyz(b, "+1+2/");
  fx::loci(b, 1.5, -2.25, 3.0);
  b.close();
  b.close();
  // The four zero bytes are version and flags, which come before the children of meta: the box
  // starts at 485 and hdlr at 497, not 493.
  b.open("meta").u32(0);
  fx::hdlr(b, "mdir", "Apple");
  b.close();
  fx::uuid(b, MP4::XMP::_UUID, {'x'});
  parse(b.data());
  // Starts and sizes depend on each other: trak begins at 132 with 300 bytes, so udta begins at
  // 432. A change to one input above moves the start of what lies behind it and the size of what
  // encloses it. Each depth indents by four spaces, and the mdhd duration is printed in units, not
  // seconds.
  const std::string expected =
      "MP4: == 'root': start=0 bytes=560 ==\n"
      "MP4: <'ftyp': start=0 bytes=16 >\n"
      "MP4: <'moov': start=16 bytes=469 children=3 >\n"
      "MP4:     <'mvhd': start=24 bytes=108 timeStamp=42 >\n"
      "MP4:     <'trak': start=132 bytes=300 children=2 >\n"
      "MP4:         <'tkhd': start=140 bytes=92 timeStamp=42 width=1920 height=960 >\n"
      "MP4:         <'mdia': start=232 bytes=200 children=2 >\n"
      "MP4:             <'mdhd': start=240 bytes=32 timeStamp=42 duration=96000.000000 time_scale=48000.000000 >\n"
      "MP4:             <'minf': start=272 bytes=160 children=1 >\n"
      "MP4:                 <'stbl': start=280 bytes=152 children=5 >\n"
      "MP4:                     <'stsd': start=288 bytes=64 children=1 >\n"
      "MP4:                         <'sowt': start=304 bytes=48 data_reference_index=1 channel_count=4 "
      "sample_size=16 pre_defined=65534 samplelate=bb800000>\n"
      "MP4:                             <'SA3D': start=340 bytes=12 >\n"
      "MP4:                     <'stts': start=352 bytes=24 entryCount=1 >\n"
      "MP4:                     <'stsc': start=376 bytes=16 entryCount=0 >\n"
      "MP4:                     <'stsz': start=392 bytes=20 sampleSize=4 sample_count=10 sample_total=40 >\n"
      "MP4:                     <'stco': start=412 bytes=20 indexes=1 >\n"
      "MP4:     <'udta': start=432 bytes=53 children=2 >\n"
      "MP4:         <'\xA9xyz': start=440 bytes=17 xyz=+1+2/ 15c7 >\n"
      "MP4:         <'loci': start=457 bytes=28 loci=1.500000 -2.250000 3.000000 >\n"
      "MP4: <'meta': start=485 bytes=50 children=1 >\n"
      "MP4:     <'hdlr': start=497 bytes=38 handler=mdir name=Apple(6) >\n"
      "MP4: <'uuid': start=535 bytes=25 uuid=BE7ACFCB-97A9-42E8-9C71-999491E3AFAC >\n";
  EXPECT_EQ(dumpText(), expected);
}

TEST_F(Mp4Test, FailedAttachKeepsThePreviousTree) {
  MP4::Container& c = parse(cameraMovie());
  const MP4::ROOT* before = c.root();
  // Whatever the failed attach prints is captured to keep the test output quiet; its wording is
  // not checked here.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c.attach(dir_.wide("absent.mp4")));
  testing::internal::GetCapturedStdout();
  // The same address, so pointers that a caller took from the tree before the failure remain
  // usable.
  EXPECT_EQ(c.root(), before);
  EXPECT_EQ(c.path(), path_);
  EXPECT_NE(c.movie(), nullptr);
}

TEST_F(Mp4Test, LimitKeepsOnlyBoxesBeginningBeforeIt) {
  BoxBuilder b;
  fx::ftyp(b);
  b.open("moov").open("udta").box("RMKN", Bytes(8, 1)).close().close();
  fx::mdat(b, Bytes(16, 0));
  // mdat is the last box, 8 bytes of header and 16 of payload, so this is the offset of its first
  // byte.
  const size_t mdatStart = b.data().size() - 24;
  MP4::Container& c = parse(b.data(), mdatStart);
  EXPECT_EQ(c.root()->size(), mdatStart);
  // mdat begins exactly at the limit, which already counts as outside.
  EXPECT_EQ(c.mediaData(), nullptr);
  EXPECT_NE(c.findFirst("moov.udta.RMKN"), nullptr);
}
