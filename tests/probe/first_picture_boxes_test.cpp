// The first picture told from the box tree: on camsynth movies of every model, both codecs, the three
// H.264 profiles, three frame rates and sizes the encoder crops, it says what the decoder says; on
// damaged or unusual movies it leaves the answer to the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "mp4/box_payload.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "probe/first_picture.h"
#include "tests/probe/movie_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// The width has no field of its own: these movies are twice as wide as high, so a height of 130
// stands for 260 × 130.
struct MovieCase {
  const char* model;
  camsynth::VideoCodec codec;
  const char* profile;
  int height;
  camsynth::FrameRate rate;
};

// Starts from the small fixture movie, so the single rendering thread stays while the length drops
// to half a second. The model goes into both the model box and the maker note, keeping the two in
// agreement. The profile is set for HEVC cases too, though it is an H.264 setting.
camsynth::MovieSettings settingsOf(const MovieCase& c) {
  camsynth::MovieSettings movie = probetest::smallMovie();
  movie.modelBox = c.model;
  movie.makerNote.model = c.model;
  movie.codec = c.codec;
  movie.h264Profile = c.profile;
  movie.height = c.height;
  movie.frameRate = c.rate;
  movie.seconds = 0.5;
  return movie;
}

std::string describeCase(const MovieCase& c) {
  return std::string(c.model) + (c.codec == camsynth::VideoCodec::HEVC ? " hevc " : " h264 ") + c.profile + " " +
         std::to_string(c.height * 2) + "x" + std::to_string(c.height) + " " + std::to_string(c.rate.numerator) + "/" +
         std::to_string(c.rate.denominator);
}

// Empty in two cases: the container does not attach to the file, or the box tree gives no answer.
// No decoder is asked here, so a value can only have come from the boxes.
std::optional<FirstPicture::Description> fromBoxes(const std::string& path) {
  MP4::Container container;
  if (!container.attach(std::filesystem::path(path).wstring())) return std::nullopt;
  return FirstPicture::describeFromBoxes(container);
}

TEST(FirstPictureFromBoxes, SaysWhatTheDecoderSays) {
  using camsynth::VideoCodec;
  // Rates are kept as fractions, since 30000/1001 (about 29.97) has no exact decimal form.
  const camsynth::FrameRate fps30{30, 1}, ntsc{30000, 1001}, fps15{15, 1};
  const MovieCase cases[] = {
      {"KESTO OMNIRA Tern", VideoCodec::H264, "baseline", 64, fps30},
      {"KESTO OMNIRA Lark", VideoCodec::H264, "main", 64, ntsc},
      {"KESTO OMNIRA Wren", VideoCodec::H264, "high", 64, fps15},
      {"KESTO OMNIRA Kite", VideoCodec::HEVC, "baseline", 64, fps30},
      {"KESTO OMNIRA Ibis", VideoCodec::HEVC, "baseline", 64, ntsc},
      // 260 × 130: coded as 272 × 144 macroblocks (H.264) or 264 × 136 coding blocks (HEVC), then cropped.
      {"unknown", VideoCodec::H264, "high", 130, fps15},
      {"KESTO OMNIRA Kite", VideoCodec::H264, "baseline", 130, ntsc},
      {"KESTO OMNIRA Ibis", VideoCodec::HEVC, "baseline", 130, fps15},
  };
  testsupport::TempDir dir;
  int n = 0;
  for (const MovieCase& c : cases) {
    const std::string name = describeCase(c);
    const std::string path = probetest::buildMovie(dir, settingsOf(c), "movie" + std::to_string(n++) + ".mp4");
    // The decoder's answer is the reference for the box tree's. It is checked first, and its width
    // is held against the case's own setting, so that two equally wrong answers do not pass as
    // agreement.
    const FirstPicture::Description decoded = FirstPicture::describe(path);
    ASSERT_TRUE(decoded.described) << name;
    ASSERT_EQ(decoded.width, c.height * 2) << name;
    const std::optional<FirstPicture::Description> told = fromBoxes(path);
    // Has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(told.has_value()) << name;
    EXPECT_TRUE(told->described) << name;
    EXPECT_EQ(told->width, decoded.width) << name;
    EXPECT_EQ(told->height, decoded.height) << name;
    EXPECT_EQ(told->frameRate, decoded.frameRate) << name;
  }
}

// One small H.264 and one small HEVC movie, made once, copied and damaged by each case.
class DamagedMovie : public testing::Test {
protected:
  // Runs once for the suite, so the movies are encoded only once. The codec is set only for the
  // second movie; the first keeps the default of the settings.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    camsynth::MovieSettings movie = probetest::smallMovie();
    movie.seconds = 0.2;
    h264_ = new std::string(probetest::buildMovie(*dir_, movie, "h264.mp4"));
    movie.codec = camsynth::VideoCodec::HEVC;
    hevc_ = new std::string(probetest::buildMovie(*dir_, movie, "hevc.mp4"));
  }
  static void TearDownTestSuite() {
    delete h264_;
    delete hevc_;
    delete dir_;
  }

  // Where things are in the original: the boxes of the video track and its first sample.
  struct Layout {
    // Every position counts bytes from the start of the file, so it can index the bytes read from
    // it directly. A "payload" starts after the box header, a "box" at its size field.
    uint64_t entryStart = 0;        // the sample entry box (avc1 / hvc1)
    uint64_t recordStart = 0;       // the avcC / hvcC payload
    uint64_t stszStart = 0;         // stsz payload
    uint64_t stscStart = 0;         // stsc payload
    uint64_t chunkOffsetTable = 0;  // stco entries
    uint64_t drefStart = 0;         // the dref box
    uint64_t sampleOffset = 0;
    uint64_t fileLength = 0;
  };
  static Layout layoutOf(const std::string& path) {
    Layout layout;
    const testsupport::Bytes bytes = testsupport::readFile(path);
    layout.fileLength = bytes.size();
    MP4::Container container;
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a Layout.
    EXPECT_TRUE(container.attach(std::filesystem::path(path).wstring()));
    const MP4::NestedBox* trak = container.videoTrack();
    const auto* stsd = dynamic_cast<const MP4::STSD*>(trak->findFirst("mdia.minf.stbl.stsd"));
    layout.entryStart = stsd->children().front()->start();
    layout.stszStart = trak->findFirst("mdia.minf.stbl.stsz")->payloadStart();
    layout.stscStart = trak->findFirst("mdia.minf.stbl.stsc")->payloadStart();
    const auto* stco = dynamic_cast<const MP4::STCO*>(trak->findFirst("mdia.minf.stbl.stco"));
    layout.chunkOffsetTable = stco->tablePosition();
    // The first sample opens the first chunk, so the first 32-bit entry of the chunk offset table
    // is also that sample's position.
    layout.sampleOffset = be32(bytes, layout.chunkOffsetTable);
    // Finds a box by its four type letters from a given position on. The size field precedes the
    // type, hence the 4 taken off; 0 means not found.
    const auto find = [&](const char* type, uint64_t from) {
      for (uint64_t at = from; at + 4 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, type, 4) == 0) return at - 4;
      }
      return uint64_t{0};
    };
    // The 8 skips the record's size and type. Searching from the sample entry, and for dref from
    // the track's start, passes over equal letters earlier in the file.
    layout.recordStart = find(stsd->children().front()->is(MP4::fourcc("avc1")) ? "avcC" : "hvcC", layout.entryStart) + 8;
    layout.drefStart = find("dref", trak->start());
    return layout;
  }
  // Each byte is widened before shifting; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  static uint32_t be32(const testsupport::Bytes& b, uint64_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
  }
  // Overwrites four bytes in place, highest first: 0x7FFFFFF0 becomes 7F FF FF F0. Nothing moves,
  // so the other positions in the Layout stay valid.
  static void put32(testsupport::Bytes& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  // The original with `damage` applied, written beside it.
  std::string damaged(const std::string& original, const std::string& name,
                      const std::function<void(testsupport::Bytes&, const Layout&)>& damage) {
    // The layout is taken from the undamaged file, so a case can break a box without hindering the
    // search for it.
    testsupport::Bytes bytes = testsupport::readFile(original);
    damage(bytes, layoutOf(original));
    return dir_->write(name, bytes).string();
  }

  static testsupport::TempDir* dir_;
  static std::string* h264_;
  static std::string* hevc_;
};

testsupport::TempDir* DamagedMovie::dir_ = nullptr;
std::string* DamagedMovie::h264_ = nullptr;
std::string* DamagedMovie::hevc_ = nullptr;

// The control for the damaged cases: since the untouched movies are answered from the boxes, an
// empty answer there comes from the damage.
TEST_F(DamagedMovie, OriginalsAreToldFromTheBoxes) {
  EXPECT_TRUE(fromBoxes(*h264_).has_value());
  EXPECT_TRUE(fromBoxes(*hevc_).has_value());
}

TEST_F(DamagedMovie, LeftToTheDecoder) {
  using Damage = std::function<void(testsupport::Bytes&, const Layout&)>;
  struct Case {
    const char* name;
    bool hevc;
    Damage damage;
  };
  // In the stsz payload the sample count is at 8 and the first size at 12; in stsc the first
  // entry's description index is at 16; in the dref box the first reference's type is at 20. A
  // sample opens with a four-byte NAL length, so its byte 4 is the NAL header: type 1, an ordinary
  // picture, is 0x01 in H.264 and 1 << 1 in HEVC.
  const Case cases[] = {
      {"first sample past the end", false,
       [](auto& b, const Layout& l) { put32(b, l.chunkOffsetTable, static_cast<uint32_t>(l.fileLength - 4)); }},
      {"first sample cut off by the end", false,
       [](auto& b, const Layout& l) { put32(b, l.stszStart + 12, static_cast<uint32_t>(l.fileLength - l.sampleOffset + 1)); }},
      {"first sample of no bytes", false, [](auto& b, const Layout& l) { put32(b, l.stszStart + 12, 0); }},
      {"zero-sample track", false, [](auto& b, const Layout& l) { put32(b, l.stszStart + 8, 0); }},
      {"NAL unit longer than the sample", false,
       [](auto& b, const Layout& l) { put32(b, l.sampleOffset, 0x7FFFFFF0); }},
      {"NAL unit of no bytes", false, [](auto& b, const Layout& l) { put32(b, l.sampleOffset, 0); }},
      {"first picture not a random-access picture", false,
       [](auto& b, const Layout& l) { b[l.sampleOffset + 4] = 0x01; }},
      {"garbage SPS", false,
       [](auto& b, const Layout& l) {
         // Profile and level kept, every code word after them zero bits.
         const uint64_t length = (uint64_t{b[l.recordStart + 6]} << 8) | b[l.recordStart + 7];
         // Starts at 4 to keep the NAL header, profile, constraint and level bytes. An Exp-Golomb
         // code needs a one bit to end its prefix, so none can be read from the zeros.
         for (uint64_t i = 4; i < length; ++i) b[l.recordStart + 8 + i] = 0x00;
       }},
      {"SPS of an unknown profile", false, [](auto& b, const Layout& l) { b[l.recordStart + 9] = 0xFF; }},
      {"unknown codec", false, [](auto& b, const Layout& l) { std::memcpy(&b[l.entryStart + 4], "mp4v", 4); }},
      {"samples in another file", false, [](auto& b, const Layout& l) { std::memcpy(&b[l.drefStart + 20], "alis", 4); }},
      {"first sample described by a second entry", false,
       [](auto& b, const Layout& l) { put32(b, l.stscStart + 16, 2); }},
      {"HEVC: garbage SPS", true,
       [](auto& b, const Layout& l) {
         // The arrays come VPS, SPS, PPS, one unit each; the SPS's bytes after its header are zeroed.
         uint64_t at = l.recordStart + 23;
         // One pass steps over the VPS array: 3 bytes of array header, 2 of unit length, then the
         // unit. A 24-byte VPS moves the position by 29.
         for (int array = 0; array < 1; ++array) at += 3 + 2 + ((uint64_t{b[at + 3]} << 8) | b[at + 4]);
         // The 5 skips the SPS array's header and unit length, the 2 its NAL header, which stays
         // intact so the unit still counts as an SPS.
         for (int i = 0; i < 20; ++i) b[at + 5 + 2 + i] = 0x00;
       }},
      {"HEVC: first picture not a random-access picture", true,
       [](auto& b, const Layout& l) { b[l.sampleOffset + 4] = static_cast<uint8_t>(1 << 1); }},
      {"HEVC: first sample past the end", true,
       [](auto& b, const Layout& l) { put32(b, l.chunkOffsetTable, static_cast<uint32_t>(l.fileLength + 100)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = damaged(c.hevc ? *hevc_ : *h264_, "damaged" + std::to_string(n++) + ".mp4", c.damage);
    // An EXPECT lets the remaining cases run after one fails; the name tells which.
    EXPECT_FALSE(fromBoxes(path).has_value()) << c.name;
  }
}

}  // namespace
