// Malformed and hostile box structures: the reader must end lists cleanly, never read outside the
// boxes, never loop, and never allocate beyond what the file holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "mp4/box_payload.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/spatial_data.h"
#include "mp4/user_data_boxes.h"
#include "mp4/uuid_box.h"
#include "mp4_fixture.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/param_name.h"

using testsupport::BoxBuilder;
using testsupport::Bytes;
namespace fx = testsupport::mp4;

namespace {

std::vector<std::string> childNames(const MP4::NestedBox* box) {
  std::vector<std::string> names;
  if (box == nullptr) return names;
  for (const auto& c : box->children()) names.push_back(c->name());
  return names;
}

}  // namespace

// Bad sizes inside moov: each ends moov's list at the bad box (kept for the dump) and the top level
// carries on after moov.
struct BadSize {
  const char* what;
  std::function<void(BoxBuilder&)> write;
  std::vector<std::string> moovChildren;
  friend void PrintTo(const BadSize& b, std::ostream* os) { *os << b.what; }
};

class BadSizeTest : public Mp4Test, public testing::WithParamInterface<BadSize> {};

TEST_P(BadSizeTest, EndsTheListOfItsLevel) {
  BoxBuilder b;
  b.open("moov");
  b.box("free", {1, 2, 3, 4});
  GetParam().write(b);
  b.box("skip", Bytes(16, 0));
  b.close();
  b.box("free");
  MP4::Container& c = parse(b.data());
  EXPECT_EQ(childNames(c.movie()), GetParam().moovChildren) << GetParam().what;
  EXPECT_EQ(childNames(c.root()), (std::vector<std::string>{"moov", "free"})) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BadSizeTest,
    testing::Values(
        BadSize{"smaller than its header", [](BoxBuilder& b) { b.header(4, "abcd").zeros(4); },
                {"free", "abcd"}},
        BadSize{"large form smaller than its header", [](BoxBuilder& b) { b.largeHeader(12, "abcd"); },
                {"free", "abcd"}},
        BadSize{"large form with size 0", [](BoxBuilder& b) { b.largeHeader(0, "abcd"); }, {"free", "abcd"}},
        BadSize{"end wrapping past 2^64", [](BoxBuilder& b) { b.largeHeader(~uint64_t{0} - 4, "abcd"); },
                {"free", "abcd"}},
        BadSize{"past its parent's end", [](BoxBuilder& b) { b.header(0x7FFFFFF0, "abcd"); }, {"free", "abcd"}},
        BadSize{"zero type", [](BoxBuilder& b) { b.header(16, std::string_view("\0\0\0\0", 4)).zeros(8); },
                {"free"}}),
    [](const testing::TestParamInfo<BadSize>& p) { return testsupport::paramName(p.param.what); });

TEST_F(Mp4Test, ChildRunningPastItsParentIsParsedToTheOuterLimit) {
  BoxBuilder b;
  b.open("moov");
  b.header(48, "udta");  // 48 bytes claimed, moov ends after 8 of them
  b.close();
  b.box("RMKN", Bytes(4, 0));  // top-level box that udta's claimed range covers
  b.box("free", Bytes(12, 0));
  MP4::Container& c = parse(b.data());
  const auto* udta = dynamic_cast<const MP4::UDTA*>(c.findFirst("moov.udta"));
  ASSERT_NE(udta, nullptr);
  EXPECT_EQ(childNames(udta), (std::vector<std::string>{"RMKN", "free"}));
  EXPECT_EQ(childNames(c.root()), (std::vector<std::string>{"moov", "RMKN", "free"}));
}

TEST_F(Mp4Test, EntryCountsLargerThanTheBoxStopAtItsEnd) {
  BoxBuilder b;
  b.open("moov").open("trak").open("mdia").open("minf").open("stbl");
  b.openFull("stts", 0).u32(0xFFFFFFFF).u32(1).u32(2).u32(3).u32(4).u32(5).close();
  b.openFull("stsc", 0).u32(0x40000000).u32(1).u32(2).u32(3).u32(9).close();
  b.openFull("stsz", 0).u32(0).u32(0xFFFFFFFF).u32(7).u32(8).u32(9).close();
  b.openFull("stco", 0).u32(0xFFFFFFFF).close();
  b.close().close().close().close().close();
  b.box("free", Bytes(64, 0xEE));  // bytes after the box must not be taken as entries
  parse(b.data());
  const auto* stts = first<MP4::STTS>("moov.trak.mdia.minf.stbl.stts");
  ASSERT_NE(stts, nullptr);
  EXPECT_EQ(stts->entryCount(), 0xFFFFFFFFu);
  ASSERT_EQ(stts->entries().size(), 2u);
  EXPECT_EQ(stts->entries()[1].sampleCount, 3u);
  const auto* stsc = first<MP4::STSC>("moov.trak.mdia.minf.stbl.stsc");
  EXPECT_EQ(stsc->entries().size(), 1u);
  const auto* stsz = first<MP4::STSZ>("moov.trak.mdia.minf.stbl.stsz");
  EXPECT_EQ(stsz->sampleSizes(), (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(stsz->sampleTotal(), 24u);
  EXPECT_EQ(first<MP4::STCO>("moov.trak.mdia.minf.stbl.stco")->entryCount(), 0xFFFFFFFFu);
}

TEST_F(Mp4Test, BoxesClaimingMoreThanTheFileReadOnlyWhatExists) {
  BoxBuilder b;
  b.header(0xFFFFFFF0, "moov");
  b.header(0xFFFFFF00, "trak");
  b.header(0xFFFF0000, "uuid").bytes(Bytes(MP4::XMP::_UUID.begin(), MP4::XMP::_UUID.end())).text("abc");
  MP4::Container& c = parse(b.data());
  const auto* uuid = first<MP4::UUID>("moov.trak.uuid");
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(uuid->data(), "abc");
  EXPECT_EQ(c.root()->size(), b.data().size());
}

TEST_F(Mp4Test, TruncatedFileReadsMissingFieldsAsZero) {
  BoxBuilder b;
  b.open("moov");
  fx::mvhd(b, 0, 77, 1000, 5000);
  b.close();
  Bytes bytes = b.data();
  bytes.resize(8 + 8 + 4 + 4 + 2);  // moov and mvhd headers, version, creation, half the modification
  parse(bytes);
  const auto* mvhd = first<MP4::MVHD>("moov.mvhd");
  ASSERT_NE(mvhd, nullptr);
  EXPECT_EQ(mvhd->timeStamp(), 77u);
  EXPECT_EQ(mvhd->timeScale(), 0.0f);
  EXPECT_EQ(mvhd->duration(), 0.0f);  // no division by the missing time scale
  EXPECT_EQ(container_.root()->children().size(), 1u);
}

TEST_F(Mp4Test, BoxesTooSmallForTheirFieldsKeepNothing) {
  BoxBuilder b;
  b.open("moov").open("udta");
  b.header(10, "\xA9xyz").u16(3);  // no room for language or text
  b.close().close();
  b.open("meta").u32(0).header(20, "hdlr").zeros(12).close();  // name needs more than 32 bytes
  b.header(20, "uuid").bytes(Bytes(MP4::SpatialData::_UUID.begin(), MP4::SpatialData::_UUID.begin() + 12));
  b.box("RATR", Bytes(8, 0));
  MP4::Container& c = parse(b.data());
  const auto* xyz = first<MP4::XYZ>("moov.udta.\xA9xyz");
  ASSERT_NE(xyz, nullptr);
  EXPECT_TRUE(xyz->text().empty());
  EXPECT_EQ(xyz->language(), 0x15C7u);
  const auto* hdlr = first<MP4::HDLR>("meta.hdlr");
  ASSERT_NE(hdlr, nullptr);
  EXPECT_EQ(hdlr->handlerName().size(), 0u);
  const auto* uuid = first<MP4::UUID>("uuid");
  ASSERT_NE(uuid, nullptr);
  EXPECT_FALSE(uuid->hasChild());
  EXPECT_TRUE(uuid->data().empty());
  EXPECT_EQ(c.findFirst("uuid.RATR"), nullptr);
  EXPECT_NE(c.findFirst("RATR"), nullptr);  // the list went on after the small box
}

TEST_F(Mp4Test, TextOfXyzIsCutAt512Bytes) {
  BoxBuilder b;
  b.open("moov").open("udta");
  fx::xyz(b, std::string(700, 'x'));
  b.close().close();
  parse(b.data());
  EXPECT_EQ(first<MP4::XYZ>("moov.udta.\xA9xyz")->text().size(), 512u);
}

TEST_F(Mp4Test, EndlesslyNestedTracksAreCutAtAFixedDepth) {
  // trak > uuid(spatial) > RATR > uuid(spatial) > RATR ... far deeper than any real file.
  BoxBuilder b;
  b.open("moov").open("trak");
  const int levels = 400;
  for (int i = 0; i < levels; ++i) {
    b.open("uuid").bytes(Bytes(MP4::SpatialData::_UUID.begin(), MP4::SpatialData::_UUID.end()));
    b.open("RATR");
  }
  for (int i = 0; i < levels; ++i) b.close().close();
  b.close().close();
  MP4::Container& c = parse(b.data());
  int deepest = 0;
  std::function<void(const MP4::BOX&)> walk = [&](const MP4::BOX& box) {
    deepest = std::max(deepest, box.depth());
    if (const auto* nested = dynamic_cast<const MP4::NestedBox*>(&box)) {
      for (const auto& child : nested->children()) walk(*child);
    }
  };
  walk(*c.root());
  EXPECT_LE(deepest, MP4::NestedBox::kMaxDepth + 1);
  EXPECT_GE(deepest, MP4::NestedBox::kMaxDepth);
  testing::internal::CaptureStdout();
  c.dump();
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}

namespace {

// Bytes this process has read through read() so far.
uint64_t bytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void countBoxes(const MP4::BOX& box, uint64_t& boxes, uint64_t& payload) {
  ++boxes;
  if (const auto* uuid = dynamic_cast<const MP4::UUID*>(&box)) payload += uuid->data().size();
  if (const auto* nested = dynamic_cast<const MP4::NestedBox*>(&box)) {
    for (const auto& child : nested->children()) countBoxes(*child, boxes, payload);
  }
}

}  // namespace

// Each record's RATR runs past its 32-byte container to the end of the file, so every record is reachable
// along twice as many paths as the one before it. The overrunning children are still read to the outer
// limit, but no header is read twice at one depth: the work stays within the file's length times the
// nesting depth instead of doubling with every record.
TEST_F(Mp4Test, OverrunningChildrenDoNotMultiplyTheWork) {
  constexpr int kRecords = 40;
  const Bytes bytes = fx::overrunningRecords(kRecords, 4096);
  dir_.write("records.mp4", bytes);
  const uint64_t before = bytesReadByProcess();
  const auto started = std::chrono::steady_clock::now();
  MP4::Container c;
  ASSERT_TRUE(c.attach(dir_.wide("records.mp4"), MP4::BinFile::kNoLimit));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const uint64_t read = bytesReadByProcess() - before;

  uint64_t boxes = 0, payload = 0;
  countBoxes(*c.root(), boxes, payload);
  const uint64_t depths = MP4::NestedBox::kMaxDepth + 2;
  EXPECT_LE(read, bytes.size() * depths);
  EXPECT_LE(boxes, 2 * (kRecords + 1) * depths);
  EXPECT_LT(boxes * 256 + payload, uint64_t{50} << 20);
  EXPECT_LT(elapsed, std::chrono::milliseconds(100));

  // What one path reads is unchanged: the first record's RATR holds the second record, whose RATR holds
  // the third, and the top-level list still goes on after the first record.
  const auto* trak = dynamic_cast<const MP4::NestedBox*>(c.findFirst("moov.trak"));
  ASSERT_NE(trak, nullptr);
  ASSERT_EQ(trak->children().size(), static_cast<size_t>(kRecords + 1));
  const auto* record = dynamic_cast<const MP4::UUID*>(trak->children().front().get());
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->hasChild());
  const auto* ratr = dynamic_cast<const MP4::TRAK*>(record->children().front().get());
  ASSERT_NE(ratr, nullptr);
  EXPECT_EQ(ratr->end(), bytes.size());
  ASSERT_FALSE(ratr->children().empty());
  EXPECT_EQ(ratr->children().front()->start(), record->end());
  EXPECT_EQ(trak->children()[1]->start(), record->end());
}

TEST_F(Mp4Test, EmptyAndHeaderOnlyFiles) {
  MP4::Container& c = parse({});
  EXPECT_EQ(c.root()->size(), 0u);
  EXPECT_TRUE(c.root()->children().empty());
  EXPECT_EQ(c.movie(), nullptr);
  parse({0, 0, 0});
  EXPECT_TRUE(c.root()->children().empty());
  parse({0, 0, 0, 0, 'm', 'o', 'o', 'v'});  // size 0: to the end, which is its own header
  ASSERT_EQ(c.root()->children().size(), 1u);
  EXPECT_EQ(c.movie()->size(), 8u);
  EXPECT_TRUE(c.movie()->children().empty());
}

// Every input of the fuzzer's committed corpus (seeds and any input that once found a fault) goes
// through attach, lookup and dump again here, under the sanitizers of the test configuration.
TEST_F(Mp4Test, FuzzCorpusReplaysCleanly) {
  const std::filesystem::path corpus = std::filesystem::path(OMNIRA_SOURCE_DIR) / "fuzz" / "mp4" / "corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const Bytes bytes = testsupport::readFile(entry.path());
    MP4::Container& c = parse(bytes);
    c.findFirst("moov.trak.mdia.minf.stbl.stsz");
    testing::internal::CaptureStdout();
    c.dump();
    testing::internal::GetCapturedStdout();
    MP4::Container partial;
    EXPECT_TRUE(partial.attach(path_, bytes.size() / 2));
    ++files;
  }
  EXPECT_GE(files, 4);
}

// Every reader of a camera box's payload goes through the same clamp: what the header claims, and
// what of it a cut-off file really holds.
TEST_F(Mp4Test, PayloadSpanClampsToTheFile) {
  BoxBuilder b;
  b.header(0xFFFFFFF0, "moov").header(0xFFFFFF00, "udta");  // both run to the end of the file
  b.box("RDT1", Bytes(10, 0xA1));
  b.largeHeader(16 + 6, "RDT2").bytes(Bytes(6, 0xB2));
  b.header(8, "RDT3");
  b.header(8 + 1000, "RMKN").bytes(Bytes(4, 0xC3));  // claims 1000 bytes, the file ends after 4
  Bytes bytes = b.data();
  MP4::Container& c = parse(bytes);
  const uint64_t length = bytes.size();
  struct Case {
    const char* path;
    uint64_t claimed, available;
    Bytes payload;  // read with a cap of 8 bytes
  };
  const Case cases[] = {
      {"moov.udta.RDT1", 10, 10, Bytes(8, 0xA1)},
      {"moov.udta.RDT2", 6, 6, Bytes(6, 0xB2)},
      {"moov.udta.RDT3", 0, 0, {}},
      {"moov.udta.RMKN", 1000, 4, Bytes(4, 0xC3)},
  };
  GLTK::FileIO file(path_, 'r');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const MP4::BOX* box = c.findFirst(k.path);
    ASSERT_NE(box, nullptr);
    const MP4::PayloadSpan span = MP4::payloadSpan(*box, length);
    EXPECT_EQ(span.start, box->start() + box->headerSize());
    EXPECT_EQ(span.claimed, k.claimed);
    EXPECT_EQ(span.available, k.available);
    EXPECT_EQ(span.whole(), k.claimed == k.available);
    EXPECT_EQ(MP4::readPayload(file, *box, 8), k.payload);
  }
  // A file shorter than the tree remembers (cut after the parse) holds none of a box past its end.
  EXPECT_EQ(MP4::payloadSpan(*c.findFirst("moov.udta.RMKN"), 20).available, 0u);
}
