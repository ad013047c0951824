// Camera boxes appended to "moov.udta" after encoding: whatever the movie's udta looked like, the
// boxes end up where the box reader finds them, and not one byte before "moov" changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "mp4/container.h"
#include "tests/support/box_builder.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/udta_append.h"

namespace camsynth {
namespace {

using testsupport::BoxBuilder;
using testsupport::Bytes;

// Tells movie() where to put udta; the cases differ in which boxes follow it inside moov and so
// have to move when it grows.
enum class UdtaPlace { Last, Middle, Missing };

// ftyp, mdat with recognisable bytes, then moov (optionally in the 64-bit form) with mvhd, a track
// whose chunk offset points into mdat, and udta before the track, after it, or not at all.
Bytes movie(UdtaPlace place, bool largeMoov, size_t* moovStart) {
  // Media is written ahead of moov so that its position is known by the time the track needs it,
  // and so that a growing moov has nothing behind it to push along.
  BoxBuilder b;
  testsupport::mp4::ftyp(b);
  Bytes media(1000);
  // The cast wraps at 256, and as 7 is odd, 256 neighbouring bytes all differ; a shift of the
  // media by a few bytes would therefore show up in a comparison.
  for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i * 7);
  // Chunk offsets count from the start of the file and must name the first media byte, not the
  // box, hence the 8 bytes of mdat header added to the position.
  const uint32_t mediaAt = static_cast<uint32_t>(b.position() + 8);
  testsupport::mp4::mdat(b, media);
  *moovStart = b.position();
  if (largeMoov) b.openLarge("moov");
  else b.open("moov");
  testsupport::mp4::mvhd(b, 0, 0, 1000, 1000);
  // The existing udta is not empty: its small child lets the test see that old contents are kept
  // beside the appended boxes.
  auto udta = [&] { b.open("udta").box("free", {1, 2, 3}).close(); };
  if (place == UdtaPlace::Middle) udta();
  testsupport::mp4::Track t;
  t.width = 64;
  t.height = 32;
  t.chunkOffsets = {mediaAt};
  t.sampleSize = 1000;
  t.sampleCount = 1;
  testsupport::mp4::track(b, t);
  if (place == UdtaPlace::Last) udta();
  b.close();
  return b.data();
}

// With its 8-byte header each box takes 8 + 17 = 25 bytes for the model text and 8 + 10 = 18 for
// the RMKN payload; the size check in the first test counts on these lengths.
std::vector<UdtaBox> cameraBoxes() {
  return {modelBox("KESTO OMNIRA Wren"), UdtaBox{UdtaBox::fourcc("RMKN"), {'K', 'e', 's', 't', 'o', 0, 0, 0, 9, 9}}};
}

// The box offsets index straight into the file's bytes, so `file` must hold the same contents the
// container was attached to. A missing box gives an empty result, just as a box without payload
// does.
Bytes payloadOf(const MP4::Container& c, const char* path, const Bytes& file) {
  const MP4::BOX* box = c.findFirst(path);
  if (!box) return {};
  return Bytes(file.begin() + static_cast<ptrdiff_t>(box->payloadStart()), file.begin() + static_cast<ptrdiff_t>(box->end()));
}

TEST(CamsynthUdtaAppend, BoxesLandInUdtaWhereverItStandsAndMediaStaysPut) {
  struct Case {
    const char* name;
    UdtaPlace place;
    bool largeMoov;
  };
  const Case cases[] = {{"udta last", UdtaPlace::Last, false},
                        {"udta before the track", UdtaPlace::Middle, false},
                        {"no udta", UdtaPlace::Missing, false},
                        {"64-bit moov", UdtaPlace::Last, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    size_t moovStart = 0;
    const Bytes before = movie(c.place, c.largeMoov, &moovStart);
    const auto path = dir.write("movie.mp4", before);
    std::string error;
    ASSERT_TRUE(appendUdtaBoxes(path.string(), cameraBoxes(), error)) << error;

    const Bytes after = testsupport::readFile(path);
    // The file grows by exactly the new boxes, 25 + 18 = 43 bytes, or 51 when an 8-byte udta
    // header had to be created as well.
    EXPECT_EQ(after.size(), before.size() + 25 + 18 + (c.place == UdtaPlace::Missing ? 8 : 0));
    // Everything ahead of moov must be identical, since the track's absolute chunk offset is only
    // right while mdat stays where it was.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(moovStart), after.begin()));

    MP4::Container container;
    ASSERT_TRUE(container.attach(dir.wide("movie.mp4")));
    ASSERT_NE(container.movie(), nullptr);
    // Ending exactly at the end of the file proves that moov's own size field was raised with the
    // contents; the next check, that a 64-bit header was not turned into a short one or the
    // reverse.
    EXPECT_EQ(container.movie()->end(), after.size());
    EXPECT_EQ(container.movie()->large(), c.largeMoov);
    const MP4::BOX* udta = container.findFirst("moov.udta");
    ASSERT_NE(udta, nullptr);
    EXPECT_LE(udta->end(), container.movie()->end());
    EXPECT_EQ(payloadOf(container, "moov.udta.@mod", after), Bytes({'K', 'E', 'S', 'T', 'O', ' ', 'O', 'M', 'N', 'I', 'R',
                                                                   'A', ' ', 'W', 'r', 'e', 'n'}));
    EXPECT_EQ(payloadOf(container, "moov.udta.RMKN", after).size(), 10u);
    if (c.place != UdtaPlace::Missing) {
      EXPECT_EQ(payloadOf(container, "moov.udta.free", after), Bytes({1, 2, 3}));
    }
    // The track survived the move intact: still one chunk, still pointing into mdat.
    ASSERT_NE(container.videoTrack(), nullptr);
    EXPECT_NE(container.findFirst("moov.trak.mdia.minf.stbl.stco"), nullptr);
    int tracks = 0;
    container.find("moov.trak", [&](const MP4::BOX&) { return ++tracks, true; });
    EXPECT_EQ(tracks, 1);
  }
}

TEST(CamsynthUdtaAppend, RefusesFilesWhoseMoovCannotGrowAndLeavesThemUntouched) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // Growing this moov would push the mdat behind it to a later offset.
  BoxBuilder moovFirst;
  testsupport::mp4::ftyp(moovFirst);
  moovFirst.open("moov").box("udta").close();
  testsupport::mp4::mdat(moovFirst, Bytes(100, 1));
  BoxBuilder noMoov;
  testsupport::mp4::ftyp(noMoov);
  testsupport::mp4::mdat(noMoov, Bytes(100, 1));
  // The header claims 5000 bytes, but only 40 follow it.
  BoxBuilder overlong;
  testsupport::mp4::ftyp(overlong);
  overlong.header(5000, "moov").zeros(40);
  // A size of 3 is less than the 8-byte header itself, so no walk over moov's children can step
  // past this one.
  BoxBuilder badChild;
  testsupport::mp4::ftyp(badChild);
  badChild.open("moov").header(3, "udta").zeros(8).close();
  BoxBuilder tiny;
  tiny.zeros(5);
  const Case cases[] = {{"moov before mdat", moovFirst.data()},
                        {"no moov", noMoov.data()},
                        {"moov larger than the file", overlong.data()},
                        {"child with an impossible size", badChild.data()},
                        {"not a box at all", tiny.data()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const auto path = dir.write("movie.mp4", c.file);
    std::string error;
    EXPECT_FALSE(appendUdtaBoxes(path.string(), cameraBoxes(), error));
    EXPECT_FALSE(error.empty());
    // A refusal has to come before the first write, so the whole file is compared and not just its
    // length.
    EXPECT_EQ(testsupport::readFile(path), c.file);
  }
  // The folder does not exist, so opening fails before any box is looked at; this is the one
  // refusal whose wording is checked.
  std::string error;
  EXPECT_FALSE(appendUdtaBoxes("/nonexistent/dir/movie.mp4", cameraBoxes(), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// The movie has no udta on purpose: an empty list must succeed without even adding an empty udta
// box.
TEST(CamsynthUdtaAppend, NothingToAddLeavesTheFileAlone) {
  size_t moovStart = 0;
  const Bytes before = movie(UdtaPlace::Missing, false, &moovStart);
  testsupport::TempDir dir;
  const auto path = dir.write("movie.mp4", before);
  std::string error;
  EXPECT_TRUE(appendUdtaBoxes(path.string(), {}, error)) << error;
  EXPECT_EQ(testsupport::readFile(path), before);
}

TEST(CamsynthUdtaAppend, BoxToTheEndOfFileCountsAsLast) {
  // A moov whose size field is 0 runs to the end of the file; it grows like any other and gets a
  // real size.
  BoxBuilder b;
  testsupport::mp4::ftyp(b);
  testsupport::mp4::mdat(b, Bytes(10, 2));
  b.toEnd("moov");
  b.box("udta");
  testsupport::TempDir dir;
  const auto path = dir.write("movie.mp4", b.data());
  std::string error;
  ASSERT_TRUE(appendUdtaBoxes(path.string(), cameraBoxes(), error)) << error;
  MP4::Container container;
  ASSERT_TRUE(container.attach(dir.wide("movie.mp4")));
  EXPECT_NE(container.findFirst("moov.udta.RMKN"), nullptr);
  // If the size written for moov left out the appended bytes, its end would fall short of the
  // file's.
  EXPECT_EQ(container.movie()->end(), testsupport::readFile(path).size());
}

}  // namespace
}  // namespace camsynth
