// Container edits on small built movies: every edited file is walked box by box (sizes consistent to the
// end of the file) and every chunk offset must still point at the bytes it pointed at before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "meta/location_append.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/user_data_boxes.h"
#include "mp4/uuid_box.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"

using edits::BoxBuilder;
using edits::Bytes;
using edits::MovieLayout;
namespace fx = testsupport::mp4;

namespace {

// Fixture shared by the edit tests. make() writes a movie, attaches the container to it and
// records its chunks; the test then edits, and expectSound() and shiftOfChunks() compare the file
// at path_ with that record. Calling make() again replaces the movie, the path and the record
// together, so one test can run many cases in a loop.
class EditTest : public testing::Test {
protected:
  // Returns container_ itself, so a reference from an earlier make() sees the newest movie. The
  // attach is checked with EXPECT because gtest's ASSERT macros work only in functions returning
  // void; a failed attach is reported but the test goes on.
  MP4::Container& make(const MovieLayout& layout, const std::string& name = "movie.mp4") {
    movie_ = edits::buildMovie(layout);
    path_ = (dir_.path() / name).string();
    movie_.write(path_);
    EXPECT_TRUE(container_.attach(dir_.wide(name)));
    before_ = edits::movieChunks(path_);
    return container_;
  }
  // Runs an edit and returns what it printed.
  template <class F>
  std::string printed(F&& edit, bool expected = true) {
    // The capture has to end before the result is checked, so that the captured text can be shown
    // with a failure. Callers that ignore the returned text still have the edit's result compared
    // with expected.
    testing::internal::CaptureStdout();
    const bool ok = edit();
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, expected) << text;
    return text;
  }
  // Reads the file afresh and doesn't ask the container, so stale state in the container can't
  // hide a bad edit. Chunks are matched by index and compared by content, which means offsets may
  // change freely as long as they lead to the same bytes. The ASSERT leaves only this helper, not
  // the calling test.
  void expectSound() const {
    EXPECT_EQ(edits::treeProblem(path_), "");
    const auto after = edits::movieChunks(path_);
    ASSERT_EQ(after.size(), before_.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before_[i].bytes) << "chunk " << i;
  }
  // Distance the first chunk moved, positive towards the end of the file. Both offsets are cast to
  // signed before subtracting because a removal gives a negative result, such as -28 when a
  // 28-byte box ahead of the media goes. at() throws if a movie has no chunks.
  int64_t shiftOfChunks() const {
    const auto after = edits::movieChunks(path_);
    return static_cast<int64_t>(after.at(0).offset) - static_cast<int64_t>(before_.at(0).offset);
  }
  // No temporary file is left beside the movie.
  void expectNoLeftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      // rfind with start position 0 can match only at the beginning of the name, so this is a
      // prefix test; a name with ".~" further in passes.
      EXPECT_EQ(entry.path().filename().string().rfind(".~", 0), std::string::npos) << entry.path();
    }
  }

  testsupport::TempDir dir_;
  // The built pieces with their file offsets; make() writes them to disk.
  edits::Movie movie_;
  std::string path_;
  // Chunks as read before the edit, the reference for expectSound() and shiftOfChunks(). Tests
  // that write a movie without make() have to set this and path_ themselves.
  std::vector<edits::Chunk> before_;
  MP4::Container container_;
};

// Tells an edit in place from one that puts a new file under the same name: the first keeps the
// inode, the second changes it. Gives 0 when the file can't be examined.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The bytes of the file's (first) moov box.
Bytes moovBytes(const std::string& path) {
  // A container of its own, so the result reflects what is on disk. The path is widened character
  // by character, which holds only for plain ASCII paths. Without a moov the result is empty.
  MP4::Container c;
  if (!c.attach(std::wstring(path.begin(), path.end())) || c.movie() == nullptr) return {};
  const Bytes all = edits::readAll(path);
  const auto from = all.begin() + static_cast<std::ptrdiff_t>(c.movie()->start());
  return Bytes(from, from + static_cast<std::ptrdiff_t>(c.movie()->size()));
}

// Builds the three location boxes for one fixed position, 35.5 and 139.25, without going through
// the code that makes them from a GPS record. Their total size is therefore constant, which lets
// the tests predict exactly how much a movie grows.
MP4::Container::LocationBoxes locationBoxes() {
  MP4::Container::LocationBoxes boxes;
  BoxBuilder at;
  // The 18 is the length of the text that follows: 8 characters for +35.5000, 9 for +139.2500 and
  // 1 for the slash.
  at.open("@xyz").u16(18).u16(0x15C7).text("+35.5000+139.2500/").close();
  boxes.atXyz.append(at.data().data(), at.data().size());
  BoxBuilder loci;
  fx::loci(loci, 139.25, 35.5, 12.0);
  boxes.loci.append(loci.data().data(), loci.data().size());
  BoxBuilder cxyz;
  fx::xyz(cxyz, "+35.5000+139.2500/");
  boxes.cxyz.append(cxyz.data().data(), cxyz.data().size());
  return boxes;
}

// Bytes the three boxes add when none of them is there yet; a udta that has to be created comes on
// top of this.
uint64_t locationLength() {
  const auto b = locationBoxes();
  return b.atXyz.size() + b.loci.size() + b.cxyz.size();
}

TEST_F(EditTest, MoovFirstMovesTheMediaBehindMoovAndShiftsEveryTable) {
  auto& c = make({});
  // Taken before the edit, because the expected shift is the size moov had when it was moved.
  const uint64_t moovSize = c.movie()->size();
  EXPECT_TRUE(c.isMdatFirst());
  EXPECT_TRUE(c.moovFirst());
  EXPECT_EQ(edits::topLevel(path_), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  expectSound();
  // Media that stood right behind ftyp now has the whole moov in front of it, so each offset grows
  // by exactly moov's size.
  EXPECT_EQ(shiftOfChunks(), static_cast<int64_t>(moovSize));
  EXPECT_FALSE(c.isMdatFirst());
  expectNoLeftovers();

  // Already moov first: nothing to do, nothing touched.
  const auto bytes = edits::readAll(path_);
  // Here false means that there was nothing to move, not that something went wrong; the byte
  // comparison confirms that the file was left alone.
  EXPECT_FALSE(c.moovFirst());
  EXPECT_EQ(edits::readAll(path_), bytes);
}

TEST_F(EditTest, MoovFirstCarriesTheSpatialTrackAndItsPointer) {
  MovieLayout layout;
  // Adds a spatial track, kept in a top-level uuid box outside moov. Its chunks aren't part of
  // what expectSound() compares, so they are recorded and compared separately.
  layout.spatialSeconds = 1;
  auto& c = make(layout);
  const auto spatialBefore = edits::spatialChunks(path_);
  ASSERT_TRUE(c.moovFirst());
  expectSound();
  const auto spatialAfter = edits::spatialChunks(path_);
  ASSERT_EQ(spatialAfter.size(), spatialBefore.size());
  for (size_t i = 0; i < spatialAfter.size(); ++i) EXPECT_EQ(spatialAfter[i].bytes, spatialBefore[i].bytes);
  const MP4::BOX* radt = c.findFirst("uuid.RADT");
  const MP4::BOX* rdt9 = c.findFirst("moov.udta.RDT9");
  ASSERT_TRUE(radt && rdt9);
  // The RDT9 payload starts with a 64-bit file offset of the RADT box. It is no chunk offset, so a
  // rewrite has to correct it separately when the box moves.
  EXPECT_EQ(edits::be64At(path_, rdt9->payloadStart()), radt->start());
}

struct LocationCase {
  const char* name;
  bool moovFirst;
  bool udta;
  // True where the media lies behind moov: growth of moov then pushes it back, while media ahead
  // of moov stays where it is.
  bool expectShift;
};

TEST_F(EditTest, LocationBoxesGoIntoUdtaOrANewOneAndShiftOnlyMediaBehindMoov) {
  const LocationCase cases[] = {
      {"moov first, udta", true, true, true},
      {"moov first, no udta", true, false, true},
      {"mdat first, udta", false, true, false},
      {"mdat first, no udta", false, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MovieLayout layout;
    layout.moovFirst = k.moovFirst;
    layout.udta = k.udta;
    auto& c = make(layout);
    // Read before the edit; the same call afterwards gives the size of the edited moov.
    const uint64_t moovSize = c.movie()->size();
    // A udta that doesn't exist yet costs 8 bytes more for its own header, a 32-bit size and a
    // four-character type.
    const uint64_t grown = locationLength() + (k.udta ? 0 : 8);
    ASSERT_TRUE(c.appendLocations(locationBoxes()));
    expectSound();
    EXPECT_EQ(c.movie()->size(), moovSize + grown);
    EXPECT_EQ(shiftOfChunks(), k.expectShift ? static_cast<int64_t>(grown) : 0);
    // The udta is moov's last child and holds all three boxes.
    EXPECT_TRUE(c.movie()->children().back()->is(MP4::fourcc("udta")));
    EXPECT_NE(c.findFirst("moov.udta.@xyz"), nullptr);
    EXPECT_NE(c.findFirst("moov.udta.loci"), nullptr);
    EXPECT_NE(c.findFirst("moov.udta.\xA9xyz"), nullptr);

    // A second time there is nothing missing.
    const auto bytes = edits::readAll(path_);
    // Having nothing to add counts as success: the edit returns true, prints this line and leaves
    // the file as it is.
    EXPECT_EQ(printed([&] { return c.appendLocations(locationBoxes()); }), "MP4: No location-boxes were appended.\n");
    EXPECT_EQ(edits::readAll(path_), bytes);
  }
}

// A recorded position becomes the three boxes; without one nothing is inserted.
TEST_F(EditTest, LocationBoxesOfAPosition) {
  auto& c = make({});
  GPSInfo none;
  // A position that was never set yields boxes that lead to no insertion, with the same message as
  // when they are already present.
  EXPECT_EQ(printed([&] { return c.appendLocations(LocationBoxes::forContainer(none)); }),
            "MP4: No location-boxes were appended.\n");
  GPSInfo gps;
  gps.attachRXYZ("+35.5000+139.2500+012.300/");
  ASSERT_TRUE(c.appendLocations(LocationBoxes::forContainer(gps)));
  expectSound();
  const auto* loci = dynamic_cast<const MP4::LOCI*>(c.findFirst("moov.udta.loci"));
  const auto* xyz = dynamic_cast<const MP4::XYZ*>(c.findFirst("moov.udta.\xA9xyz"));
  ASSERT_TRUE(loci && xyz);
  // The loci box stores its values as 16.16 fixed point, in steps of about 0.000015. 12.3 has no
  // exact form there, so the comparison needs a tolerance.
  EXPECT_NEAR(loci->latitude(), 35.5, 1e-4);
  EXPECT_NEAR(loci->longitude(), 139.25, 1e-4);
  EXPECT_NEAR(loci->altitude(), 12.3, 1e-4);
  EXPECT_EQ(xyz->text(), gps.to_CXYZ_string());
  EXPECT_NE(c.findFirst("moov.udta.@xyz"), nullptr);
}

TEST_F(EditTest, OnlyTheMalformedLociIsRemoved) {
  // Only the 28-byte loci counts as malformed. The 32-byte one is just as full of zeros, which
  // shows that the size decides and not the content.
  for (const uint32_t size : {28u, 32u}) {
    SCOPED_TRACE(size);
    MovieLayout layout;
    layout.moovFirst = true;
    layout.udtaContents = [size](BoxBuilder& b) {
      // The 8 bytes taken off are the box header, so the finished loci is exactly size bytes long.
      b.open("loci").zeros(size - 8).close();
      b.box("RMKN", {1, 2, 3});
    };
    auto& c = make(layout);
    const uint64_t length = edits::fileLength(path_);
    // True is expected for both sizes: finding no malformed box is no failure.
    ASSERT_TRUE(c.removeBadLOCI());
    expectSound();
    if (size == 28) {
      EXPECT_EQ(c.findFirst("moov.udta.loci"), nullptr);
      EXPECT_EQ(edits::fileLength(path_), length - 28);
      // moov comes first in this layout, so removing 28 bytes from it pulls the media forward by
      // as much.
      EXPECT_EQ(shiftOfChunks(), -28);
    } else {
      EXPECT_NE(c.findFirst("moov.udta.loci"), nullptr);
      EXPECT_EQ(edits::fileLength(path_), length);
    }
    EXPECT_NE(c.findFirst("moov.udta.RMKN"), nullptr);
  }
}

TEST_F(EditTest, XmpAndAxisAreAppendedOnceAtTheEnd) {
  auto& c = make({});
  const uint64_t length = edits::fileLength(path_);
  const std::string packet = "<x:xmpmeta>packet</x:xmpmeta>";
  EXPECT_EQ(printed([&] { return c.appendXMP(packet); }), "");
  // A second packet is ignored even though its text differs, and the call still returns true. The
  // length check below would notice if it had been written.
  EXPECT_EQ(printed([&] { return c.appendXMP("other"); }), "MP4: XMP is existed.\n");
  EXPECT_EQ(printed([&] { return c.appendAxis("tilt"); }), "");
  EXPECT_EQ(printed([&] { return c.appendAxis("tilt"); }), "MP4: AXIS is existed.\n");
  expectSound();
  EXPECT_EQ(shiftOfChunks(), 0);
  // Each uuid box costs 24 bytes besides its data: 8 for the header and 16 for the identifier. The
  // last 4 are the text "tilt".
  EXPECT_EQ(edits::fileLength(path_), length + 24 + packet.size() + 24 + 4);
  // The axis box was appended after the XMP box and is the last child of the root, so XMP is the
  // one before it.
  const auto* xmp = dynamic_cast<const MP4::UUID*>(c.root()->children().at(c.root()->children().size() - 2).get());
  ASSERT_NE(xmp, nullptr);
  EXPECT_TRUE(xmp->hasIdentifier(MP4::XMP::_UUID));
  EXPECT_EQ(xmp->data(), packet);
}

TEST_F(EditTest, SphericalBoxIsAddedToTheVideoTrackThenReplaced) {
  for (const bool moovFirst : {true, false}) {
    SCOPED_TRACE(moovFirst);
    MovieLayout layout;
    layout.moovFirst = moovFirst;
    auto& c = make(layout);
    // The size before the first box is added; both later checks count from it.
    const uint64_t trackSize = c.videoTrack()->size();
    const std::string first = "<rdf:SphericalVideo>first</rdf:SphericalVideo>";
    ASSERT_TRUE(c.appendSphericalVideoXML(first));
    expectSound();
    EXPECT_EQ(c.videoTrack()->size(), trackSize + 24 + first.size());
    EXPECT_EQ(shiftOfChunks(), moovFirst ? static_cast<int64_t>(24 + first.size()) : 0);
    const std::string second = "<short/>";
    ASSERT_TRUE(c.appendSphericalVideoXML(second));
    expectSound();
    // Counted from the size without any such box. If the second call had added a box beside the
    // first, the track would be larger by 24 bytes and the first text.
    EXPECT_EQ(c.videoTrack()->size(), trackSize + 24 + second.size());
    std::vector<std::string> payloads;
    // Collects the payload of each uuid box in the tracks, so that a leftover first box, or one
    // put into another track, would show up in the comparison.
    c.find("moov.trak.uuid", [&](const MP4::BOX& b) {
      payloads.push_back(dynamic_cast<const MP4::UUID&>(b).data());
      return true;
    });
    EXPECT_EQ(payloads, std::vector<std::string>{second});
  }
}

TEST_F(EditTest, LocationAndSphericalInOneRewrite) {
  // Both insertions go into moov in one pass, so their growth has to be added up before the chunk
  // offsets are corrected. Without a udta the new header adds its 8 bytes to the sum.
  for (const bool udta : {true, false}) {
    SCOPED_TRACE(udta);
    MovieLayout layout;
    layout.moovFirst = true;
    layout.udta = udta;
    auto& c = make(layout);
    const uint64_t moovSize = c.movie()->size();
    const std::string xml = "<rdf:SphericalVideo/>";
    ASSERT_TRUE(c.appendLocationAndSphericalVideoXML(locationBoxes(), xml));
    expectSound();
    const uint64_t grown = locationLength() + (udta ? 0 : 8) + 24 + xml.size();
    EXPECT_EQ(c.movie()->size(), moovSize + grown);
    // Media behind moov moves by the growth of both insertions together; correcting for only one
    // of them would leave the offsets short.
    EXPECT_EQ(shiftOfChunks(), static_cast<int64_t>(grown));
    EXPECT_NE(c.findFirst("moov.udta.loci"), nullptr);
    EXPECT_NE(c.findFirst("moov.trak.uuid"), nullptr);
  }
}

TEST_F(EditTest, ReplaceUdtaReplacesOrAppends) {
  BoxBuilder b;
  // The RMKN box takes 48 bytes, 8 of header and 40 of data, so this udta has 56. The 64-bit form
  // below has a header 8 bytes longer and comes to 64.
  b.open("udta").box("RMKN", Bytes(40, 7)).close();
  const ByteArray smallUdta(b.data().data(), b.data().size());
  // A camera's udta in the 64-bit header form is copied as it is.
  BoxBuilder large;
  large.openLarge("udta").box("RMKN", Bytes(40, 7)).close();
  const ByteArray largeUdta(large.data().data(), large.data().size());
  for (const bool hasUdta : {true, false}) {
    SCOPED_TRACE(hasUdta);
    for (const ByteArray* bytes : {&smallUdta, &largeUdta}) {
      SCOPED_TRACE(bytes == &smallUdta ? "32-bit size" : "64-bit size");
      const ByteArray& udta = *bytes;
      MovieLayout layout;
      layout.udta = hasUdta;
      layout.udtaContents = [](BoxBuilder& u) { u.box("junk", Bytes(100, 1)); };
      auto& c = make(layout);
      const uint64_t moovSize = c.movie()->size();
      // Stays 0 when there is no udta, so one formula covers both replacing and appending.
      const uint64_t oldUdta = hasUdta ? c.findFirst("moov.udta")->size() : 0;
      ASSERT_TRUE(c.replaceUdta(udta));
      expectSound();
      EXPECT_EQ(c.movie()->size(), moovSize + udta.size() - oldUdta);
      EXPECT_NE(c.findFirst("moov.udta.RMKN"), nullptr);
      // The old contents must be gone: a replacement doesn't merge the children of the two boxes.
      EXPECT_EQ(c.findFirst("moov.udta.junk"), nullptr);
    }
  }
  // Bytes that are not one whole udta box are refused.
  auto& c = make({});
  const auto bytes = edits::readAll(path_);
  ByteArray broken(smallUdta);
  // Byte 3 is the lowest byte of the big-endian size, so the box now claims 57 bytes while only 56
  // are there.
  broken[3] += 1;
  printed([&] { return c.replaceUdta(broken); }, false);
  EXPECT_EQ(edits::readAll(path_), bytes);
}

TEST_F(EditTest, TimeStampsOfMovieTracksAndMedia) {
  auto& c = make({});
  ASSERT_TRUE(c.updateTimeStamp(0x12345678));
  expectSound();
  EXPECT_EQ(dynamic_cast<const MP4::MVHD*>(c.findFirst("moov.mvhd"))->timeStamp(), 0x12345678u);
  int stamped = 0;
  // The stamp has to reach two boxes in each track, tkhd directly below trak and mdhd inside mdia.
  for (const char* p : {"moov.trak.tkhd", "moov.trak.mdia.mdhd"}) {
    c.find(p, [&](const MP4::BOX& b) {
      stamped += dynamic_cast<const MP4::TimedBox&>(b).timeStamp() == 0x12345678u;
      return true;
    });
  }
  // Two box types in two tracks, video and audio, make four stamped boxes.
  EXPECT_EQ(stamped, 4);
}

TEST_F(EditTest, OutputPathLeavesTheMovieAndFollowsTheOutput) {
  auto& c = make({});
  const auto bytes = edits::readAll(path_);
  const std::wstring output = dir_.wide("out.mp4");
  // The container keeps only a pointer, so the string has to live until the edit is done.
  c.outputPath = &output;
  ASSERT_TRUE(c.moovFirst());
  EXPECT_EQ(edits::readAll(path_), bytes);
  // After the edit the container is attached to the output, so further edits would go there and
  // not to the source.
  EXPECT_EQ(c.path(), output);
  // The output path holds for one edit only and is cleared by it; a caller who wants it again has
  // to set it before the next edit.
  EXPECT_EQ(c.outputPath, nullptr);
  const std::string out = (dir_.path() / "out.mp4").string();
  EXPECT_EQ(edits::topLevel(out), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  EXPECT_EQ(edits::treeProblem(out), "");
  expectNoLeftovers();
}

// Inserts into the moov of a movie whose media data come first: moov is rebuilt at the end of the file
// and the old one becomes a free box. Nothing before the old moov changes (same file, same bytes), and
// the new moov is byte for byte the one a rewrite of the whole file makes.
TEST_F(EditTest, InsertsIntoATrailingMoovRebuildItAtTheEndLikeARewrite) {
  BoxBuilder b;
  b.open("udta").box("RMKN", Bytes(40, 7)).close();
  const ByteArray udta(b.data().data(), b.data().size());
  struct Case {
    const char* name;
    std::function<void(MovieLayout&)> layout;
    // One edit, or a few in a row; output (when set) is the output path of each (a rewrite).
    std::function<bool(MP4::Container&, const std::wstring* output)> edit;
    // Number of rebuilds in place, which is also the number of free boxes left behind, since each
    // rebuild retires one moov.
    int edits;
  };
  const Case cases[] = {
      {"spherical added, then replaced", [](MovieLayout&) {},
       [](MP4::Container& c, const std::wstring* output) {
         // The output path is set before each of the two edits because the first one clears it.
         // With a null output both edits work on the movie itself.
         c.outputPath = output;
         if (!c.appendSphericalVideoXML("<a/>")) return false;
         c.outputPath = output;
         return c.appendSphericalVideoXML("<rdf:longer/>");
       },
       2},
      {"udta replaced", [](MovieLayout& l) { l.udtaContents = [](BoxBuilder& u) { u.box("junk", Bytes(100, 1)); }; },
       [&](MP4::Container& c, const std::wstring* output) {
         c.outputPath = output;
         return c.replaceUdta(udta);
       },
       1},
      {"udta appended", [](MovieLayout& l) { l.udta = false; },
       [&](MP4::Container& c, const std::wstring* output) {
         c.outputPath = output;
         return c.replaceUdta(udta);
       },
       1},
      {"locations into a new udta", [](MovieLayout& l) { l.udta = false; },
       [](MP4::Container& c, const std::wstring* output) {
         c.outputPath = output;
         return c.appendLocations(locationBoxes());
       },
       1},
      {"malformed loci removed",
       [](MovieLayout& l) { l.udtaContents = [](BoxBuilder& u) { u.open("loci").zeros(20).close(); }; },
       [](MP4::Container& c, const std::wstring* output) {
         c.outputPath = output;
         return c.removeBadLOCI();
       },
       1},
      {"64-bit offsets", [](MovieLayout& l) { l.co64 = true; },
       [](MP4::Container& c, const std::wstring* output) {
         c.outputPath = output;
         return c.appendSphericalVideoXML("<a/>");
       },
       1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MovieLayout layout;
    k.layout(layout);
    // The reference: the same edits as rewrites of the whole file into another one.
    make(layout, "reference-source.mp4");
    const Bytes source = edits::readAll(path_);
    const std::wstring output = dir_.wide("reference.mp4");
    // The name is reused for each case, so the result of the case before is removed first.
    std::filesystem::remove(dir_.path() / "reference.mp4");
    // make() has attached container_ to the reference source; the edit leaves that file alone and
    // writes to the output.
    ASSERT_TRUE(k.edit(container_, &output));
    EXPECT_EQ(edits::readAll(path_), source);
    EXPECT_EQ(edits::topLevel((dir_.path() / "reference.mp4").string()), (std::vector<std::string>{"ftyp", "mdat", "moov"}));

    // Builds the same layout again as movie.mp4 and renews path_, before_ and container_, so the
    // checks below refer to this copy and not to the reference source.
    auto& c = make(layout);
    const uint64_t moovStart = c.movie()->start();
    // Compared after the edit: an unchanged inode shows that the file was extended in place and
    // not replaced by a new one.
    const ino_t node = inode(path_);
    const Bytes before = edits::readAll(path_);
    EXPECT_EQ(printed([&] { return k.edit(c, nullptr); }), "");
    expectSound();
    std::vector<std::string> top = {"ftyp", "mdat"};
    // The free boxes stand between the media and the new moov, in the places of the retired ones:
    // one after a single edit, two for the case that edits twice.
    top.insert(top.end(), static_cast<size_t>(k.edits), "free");
    top.push_back("moov");
    EXPECT_EQ(edits::topLevel(path_), top);
    EXPECT_EQ(inode(path_), node);
    const Bytes after = edits::readAll(path_);
    // Must hold before the comparisons below, which read as many bytes from after as before has.
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(moovStart), after.begin()));
    // The retired moov keeps its size; what it held is gone.
    EXPECT_EQ(edits::be32At(path_, moovStart), before.size() - moovStart);
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(moovStart + 8),
                            after.begin() + static_cast<std::ptrdiff_t>(before.size()), [](uint8_t byte) { return byte == 0; }));
    // An equal moov means equal chunk offsets too, so both ways leave the media at the same
    // positions.
    EXPECT_EQ(moovBytes(path_), moovBytes((dir_.path() / "reference.mp4").string()));
    EXPECT_TRUE(c.isMdatFirst());
    expectNoLeftovers();
  }
}

// The last box's header in each of its forms: after every kind of insert (a moov rebuilt at the end, a
// rewrite, a box appended behind it) the tree tiles the file, every chunk reads the same and the old moov,
// where it stays as a free box, keeps a size that covers exactly its own bytes.
TEST_F(EditTest, EveryHeaderFormOfTheLastBoxSurvivesEveryInsert) {
  using Header = MovieLayout::Header;
  struct Form {
    const char* name;
    Header header;
  };
  // Size 0 means that a box reaches to the end of the file, which is true only while it is the
  // last one. As soon as something follows, its real size has to be written into the header.
  const Form forms[] = {{"32-bit size", Header::Plain}, {"64-bit size", Header::Large}, {"size 0", Header::ToEnd}};
  struct Insert {
    const char* name;
    std::function<bool(MP4::Container&)> edit;
    // Expected top-level order. Index 2 also tells the kinds of insert apart: "free" there means
    // that the old moov stayed in place.
    std::vector<std::string> top;
  };
  const Insert inserts[] = {
      {"moov rebuilt at the end",
       [](MP4::Container& c) { return c.appendSphericalVideoXML("<a/>"); },
       {"ftyp", "mdat", "free", "moov"}},
      {"moov rebuilt twice",
       [](MP4::Container& c) { return c.appendLocations(locationBoxes()) && c.appendSphericalVideoXML("<a/>"); },
       {"ftyp", "mdat", "free", "free", "moov"}},
      {"XMP appended behind moov",
       [](MP4::Container& c) { return c.appendXMP("<x:xmpmeta/>"); },
       {"ftyp", "mdat", "moov", "uuid"}},
      {"rewrite (spherical and locations at once)",
       [](MP4::Container& c) { return c.appendLocationAndSphericalVideoXML(locationBoxes(), "<a/>"); },
       {"ftyp", "mdat", "moov"}},
  };
  for (const Form& form : forms) {
    for (const Insert& insert : inserts) {
      SCOPED_TRACE(std::string(form.name) + ", " + insert.name);
      MovieLayout layout;
      layout.moovHeader = form.header;
      auto& c = make(layout);
      // Start and size of the old moov are kept from before the edit, since afterwards c.movie()
      // is the new one.
      const uint64_t moovStart = c.movie()->start();
      const uint64_t moovSize = c.movie()->size();
      printed([&] { return insert.edit(c); });
      expectSound();
      EXPECT_EQ(edits::topLevel(path_), insert.top);
      ASSERT_NE(c.movie(), nullptr);
      EXPECT_NE(c.videoTrack(), nullptr);
      // Skipped where moov was rewritten or kept, because then no free box stands at the old
      // position.
      if (insert.top[2] == "free") {
        const uint32_t field = edits::be32At(path_, moovStart);
        // With the 64-bit form the real size is in the 8 bytes after the size and type fields, at
        // offset 8; the other two forms must hold it in the first 4 bytes. That includes the size
        // 0 form, whose 0 has to be replaced.
        EXPECT_EQ(form.header == Header::Large ? edits::be64At(path_, moovStart + 8) : field, moovSize);
      }
      expectNoLeftovers();
    }
  }
}

// Some writers leave an empty media data box beside the real one: the edits move it like any other box.
TEST_F(EditTest, AnEmptySecondMediaDataBoxIsCarriedAlong) {
  // Just a header, 8 bytes without data, which is what sets it apart from a second media box with
  // content.
  BoxBuilder empty;
  empty.box("mdat");
  struct Case {
    const char* name;
    bool moovFirst;
    bool emptyFirst;  // the empty box before the file's other boxes (after ftyp), else at the end
    std::function<bool(MP4::Container&)> edit;
    std::vector<std::string> top;
  };
  const Case cases[] = {
      {"moov first, spherical box",
       true,
       false,
       [](MP4::Container& c) { return c.appendSphericalVideoXML("<a/>"); },
       {"ftyp", "moov", "mdat", "mdat"}},
      {"moov first, empty box ahead, locations",
       true,
       true,
       [](MP4::Container& c) { return c.appendLocations(locationBoxes()); },
       {"ftyp", "mdat", "moov", "mdat"}},
      {"mdat first, moov moved ahead",
       false,
       false,
       [](MP4::Container& c) { return c.moovFirst(); },
       {"ftyp", "moov", "mdat", "mdat"}},
      {"mdat first, empty box ahead, moov moved ahead",
       false,
       true,
       [](MP4::Container& c) { return c.moovFirst(); },
       {"ftyp", "mdat", "moov", "mdat"}},
      {"mdat first, spherical box",
       false,
       false,
       [](MP4::Container& c) { return c.appendSphericalVideoXML("<a/>"); },
       {"ftyp", "mdat", "moov", "mdat"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MovieLayout layout;
    layout.moovFirst = k.moovFirst;
    layout.emptyMdatAfterFtyp = k.emptyFirst;
    // Built by hand and not with make(), because the extra box has to be added to the pieces
    // before the movie is written.
    edits::Movie m = edits::buildMovie(layout);
    if (!k.emptyFirst) {
      // A piece is a pair of file offset and bytes. Placing it at m.length puts it directly behind
      // the movie, and the length has to grow with it.
      m.pieces.emplace_back(m.length, empty.data());
      m.length += empty.data().size();
    }
    path_ = (dir_.path() / "movie.mp4").string();
    m.write(path_);
    before_ = edits::movieChunks(path_);
    // A local container is enough here, as expectSound() works only from path_ and before_.
    MP4::Container c;
    ASSERT_TRUE(c.attach(dir_.wide("movie.mp4")));
    EXPECT_EQ(printed([&] { return k.edit(c); }), "");
    expectSound();
    EXPECT_EQ(edits::topLevel(path_), k.top);
  }
}

// Where something points into moov or behind it, or bytes follow it, the file is rewritten as before.
TEST_F(EditTest, ATrailingMoovThatCannotMoveAloneIsRewritten) {
  struct Case {
    const char* name;
    std::function<void(MovieLayout&)> layout;
    // Changes the built bytes before they are written; null where the layout alone makes the case.
    std::function<void(edits::Movie&)> change;
    std::vector<std::string> top;
  };
  const Case cases[] = {
      {"spatial box behind moov", [](MovieLayout& l) { l.spatialSeconds = 1; }, nullptr,
       {"ftyp", "mdat", "moov", "uuid"}},
      {"a chunk offset into moov", [](MovieLayout&) {},
       [](edits::Movie& m) {
         // The audio track's last entry points into moov (the tail piece starts with it), at mvhd.
         auto& [offset, bytes] = m.pieces.back();
         // Later matches overwrite earlier ones, so the search ends with the last stco in moov,
         // the audio track's.
         size_t last = 0;
         for (size_t i = 0; i + 16 < bytes.size(); ++i) {
           if (std::memcmp(&bytes[i], "stco", 4) == 0) last = i;
         }
         // Counted from the type field: 4 bytes of type, 4 of version and flags and 4 of entry
         // count put the first entry at 12. Three more entries of 4 bytes lead to the fourth at
         // 24.
         const uint64_t entry = last + 12 + 4 * 3;
         // The piece begins with moov, so 8 bytes past its offset, behind moov's header, is where
         // mvhd starts.
         const auto target = static_cast<uint32_t>(offset + 8);
         // Box fields are big-endian: the shifts 24, 16, 8 and 0 write the highest byte first.
         for (int j = 0; j < 4; ++j) bytes[entry + static_cast<size_t>(j)] = static_cast<uint8_t>(target >> (24 - 8 * j));
       },
       {"ftyp", "mdat", "moov"}},
      {"bytes behind moov", [](MovieLayout&) {},
       [](edits::Movie& m) {
         // Twelve zero bytes read as a box whose type is four NUL characters, which is why the
         // expected list ends with such a string.
         m.pieces.emplace_back(m.length, Bytes(12, 0));
         m.length += 12;
       },
       {"ftyp", "mdat", "moov", std::string(4, '\0')}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MovieLayout layout;
    k.layout(layout);
    edits::Movie m = edits::buildMovie(layout);
    if (k.change) k.change(m);
    path_ = (dir_.path() / "movie.mp4").string();
    m.write(path_);
    before_ = edits::movieChunks(path_);
    const auto spatialBefore = edits::spatialChunks(path_);
    const ino_t node = inode(path_);
    MP4::Container c;
    ASSERT_TRUE(c.attach(dir_.wide("movie.mp4")));
    const uint64_t length = edits::fileLength(path_);
    const std::string xml = "<rdf:SphericalVideo/>";
    ASSERT_TRUE(c.appendSphericalVideoXML(xml));
    // A new inode shows that a newly written file took the place of the old one.
    EXPECT_NE(inode(path_), node);
    // Only the new uuid box is added, 24 bytes and its text. A moov rebuilt at the end would have
    // left the old one behind as a free box and made the file much longer.
    EXPECT_EQ(edits::fileLength(path_), length + 24 + xml.size());
    const auto after = edits::movieChunks(path_);
    ASSERT_EQ(after.size(), before_.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before_[i].bytes) << "chunk " << i;
    // The chunks are compared here without expectSound() because that also demands a sound box
    // tree, which is checked only for the movie whose bytes were not changed by hand.
    if (!k.change) {
      EXPECT_EQ(edits::treeProblem(path_), "");
    }
    const auto spatialAfter = edits::spatialChunks(path_);
    ASSERT_EQ(spatialAfter.size(), spatialBefore.size());
    for (size_t i = 0; i < spatialAfter.size(); ++i) EXPECT_EQ(spatialAfter[i].bytes, spatialBefore[i].bytes);
    auto top = edits::topLevel(path_);
    EXPECT_EQ(top, k.top);
  }
}

// Hostile movies: a message, false, and the file exactly as it was, for every edit.
TEST_F(EditTest, BrokenMoviesAreNotEdited) {
  struct Broken {
    const char* name;
    std::function<void(edits::Movie&)> spoil;
    // Part of the expected message; the test looks for it anywhere in the printed text.
    const char* message;
  };
  const Broken broken[] = {
      {"chunk offset outside the file",
       [](edits::Movie& m) {
         // The video track's first stco entry: find "stco" in the moov piece and point past the end.
         for (auto& [offset, bytes] : m.pieces) {
           // The return after the first match leaves the other tracks as they were, so a single
           // bad entry has to be enough to stop the edits.
           for (size_t i = 0; i + 16 < bytes.size(); ++i) {
             if (std::memcmp(&bytes[i], "stco", 4) == 0) {
               // Twelve bytes past the type is the highest byte of the first entry. With 0x7F
               // there the offset is at least 0x7F000000, over 2 billion, far behind the end of
               // this small file.
               bytes[i + 12] = 0x7F;
               return;
             }
           }
         }
       },
       "points outside the file"},
      {"moov larger than the file",
       [](edits::Movie& m) {
         auto& tail = m.pieces.back().second;
         // The highest byte of the 32-bit size: with 0x10 the box claims at least 0x10000000
         // bytes, 268435456.
         tail[0] = 0x10;  // moov (first box of the tail) claims megabytes
       },
       "do not fit the file"},
      {"two media data boxes",
       [](edits::Movie& m) {
         BoxBuilder extra;
         // Holds 32 bytes of data, unlike the empty second box, which the edits accept.
         extra.box("mdat", Bytes(32, 9));
         m.pieces.emplace_back(m.length, extra.data());
         m.length += extra.data().size();
       },
       "more than one media data box"},
  };
  for (const auto& k : broken) {
    SCOPED_TRACE(k.name);
    edits::Movie m = edits::buildMovie({});
    k.spoil(m);
    path_ = (dir_.path() / "broken.mp4").string();
    m.write(path_);
    const auto bytes = edits::readAll(path_);
    // Covers edits that move or rebuild moov as well as one that only appends to the file, because
    // each of them has to check the movie before it writes.
    const std::vector<std::pair<const char*, std::function<bool(MP4::Container&)>>> operations = {
        {"moovFirst", [](MP4::Container& c) { return c.moovFirst(); }},
        {"appendLocations", [](MP4::Container& c) { return c.appendLocations(locationBoxes()); }},
        {"appendSphericalVideoXML", [](MP4::Container& c) { return c.appendSphericalVideoXML("<x/>"); }},
        {"replaceUdta",
         [](MP4::Container& c) {
           BoxBuilder b;
           b.open("udta").box("RMKN", Bytes(4, 1)).close();
           return c.replaceUdta(ByteArray(b.data().data(), b.data().size()));
         }},
        {"appendXMP", [](MP4::Container& c) { return c.appendXMP("<x/>"); }},
    };
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(name);
      // Two media boxes only stop the rewrites; an append at the end moves nothing.
      if (std::string(k.name) == "two media data boxes" && std::string(name) == "appendXMP") continue;
      // A new container for each operation, so that no state from a refused edit carries over.
      // Attaching succeeds even for these movies; the refusal comes from the edit.
      MP4::Container c;
      ASSERT_TRUE(c.attach(dir_.wide("broken.mp4")));
      const std::string text = printed([&] { return operation(c); }, false);
      EXPECT_NE(text.find(k.message), std::string::npos) << text;
      EXPECT_EQ(edits::readAll(path_), bytes);
    }
    expectNoLeftovers();
  }
}

// The edit fuzzer's committed corpus: every edit on a copy of every input; one that fails leaves the copy
// exactly as it was.
TEST_F(EditTest, FuzzCorpusReplay) {
  const std::filesystem::path corpus = std::filesystem::path(OMNIRA_SOURCE_DIR) / "fuzz" / "mp4" / "corpus-edit";
  // Stops here if the directory is missing, because the directory_iterator below would throw.
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  const std::vector<std::function<bool(MP4::Container&)>> operations = {
      [](MP4::Container& c) { return c.moovFirst(); },
      [](MP4::Container& c) { return c.appendLocations(locationBoxes()); },
      [](MP4::Container& c) { return c.removeBadLOCI(); },
      [](MP4::Container& c) { return c.appendSphericalVideoXML("<x/>"); },
      [](MP4::Container& c) { return c.appendLocationAndSphericalVideoXML(locationBoxes(), "<x/>"); },
      [](MP4::Container& c) { return c.appendXMP("<x/>"); },
      [](MP4::Container& c) { return c.appendFullRangeAndConstrainedSet1Flag(true); },
  };
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++inputs;
    const Bytes input = edits::readAll(entry.path().string());
    for (const auto& operation : operations) {
      // Each operation gets a new copy, since the one before may have changed the file.
      dir_.write("replay.mp4", input);
      MP4::Container c;
      ASSERT_TRUE(c.attach(dir_.wide("replay.mp4")));
      // Captured only to keep messages out of the test log. printed() doesn't fit here because it
      // needs to know the result in advance, and an input may be accepted or refused.
      testing::internal::CaptureStdout();
      const bool ok = operation(c);
      testing::internal::GetCapturedStdout();
      // Only refused edits are compared; for an accepted one the test asks no more than that it
      // returns.
      if (!ok) {
        EXPECT_EQ(edits::readAll((dir_.path() / "replay.mp4").string()), input);
      }
    }
  }
  // Without this an empty corpus directory would pass, as the loop would run no edit at all.
  EXPECT_GE(inputs, 3);
  expectNoLeftovers();
}

}  // namespace
