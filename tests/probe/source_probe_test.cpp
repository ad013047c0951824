// The source probe on small box fixtures: codec lines, bit rates, gyroscope flag, spherical and XMP
// texts, maker-note messages, default bit rates, and files that are not movies.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "probe/tagscope.h"
#include "mp4/uuid_box.h"
#include "tests/support/box_builder.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::BoxBuilder;
using testsupport::Bytes;
namespace mp4 = testsupport::mp4;

// The probe's verdict and its console text, kept together because most tests check both for the
// same file.
struct Probed {
  bool ok;
  std::string printed;
};

// Every probe of a test goes through the same Tagscope, so later expectations also check that the
// fields of the previous file are replaced.
class SourceProbe : public testing::Test {
protected:
  Probed probe(const Bytes& file) {
    // The counter gives each fixture its own file, f1.mov, f2.mov and so on, so a later one
    // doesn't overwrite an earlier one.
    const std::string name = "f" + std::to_string(++count_) + ".mov";
    dir_.write(name, file);
    testing::internal::CaptureStdout();
    const bool ok = scope_.probe(dir_.wide(name));
    return {ok, testing::internal::GetCapturedStdout()};
  }
  testsupport::TempDir dir_;
  Tagscope scope_;
  int count_ = 0;
};

// Builds a sample entry whose contents are all zero: with the 8-byte header it takes 86 bytes.
// Only the type tells the codec, and there is no decoder configuration, so no picture can be
// decoded from it.
Bytes entry(std::string_view type) {
  BoxBuilder b;
  b.open(type).zeros(78).close();
  return b.data();
}

// A movie box with the given tracks (their sample entries and sizes) and udta boxes.
Bytes movie(uint32_t seconds, const std::vector<mp4::Track>& tracks,
            const std::vector<std::pair<std::string, Bytes>>& udta = {}) {
  BoxBuilder b;
  mp4::ftyp(b);
  b.open("moov");
  // With 600 units to the second, 10 seconds become a duration of 6000. Zero seconds is allowed
  // and gives a movie without duration.
  mp4::mvhd(b, 0, 0, 600, 600u * seconds);
  for (const auto& t : tracks) mp4::track(b, t);
  // The udta box is written even when the list is empty, so such a movie has the box with nothing
  // in it.
  b.open("udta");
  for (const auto& [type, payload] : udta) b.box(type, payload);
  b.close();
  b.close();
  return b.data();
}

mp4::Track videoTrack(std::string_view sampleEntry, uint32_t totalBytes) {
  mp4::Track t;
  t.width = 1920;
  t.height = 960;
  t.sampleEntry = entry(sampleEntry);
  // All 100 samples share one size, found by integer division: a total of 1000 gives 10 bytes
  // each. A total that isn't a multiple of 100 would lose its remainder.
  t.sampleSize = totalBytes / 100;
  t.sampleCount = 100;
  return t;
}

mp4::Track audioTrack(uint32_t totalBytes) {
  mp4::Track t;
  t.handler = "soun";
  t.sampleEntry = entry("mp4a");
  // The sizes are listed one by one here, unlike the single shared size of the video track. Taking
  // the second as the remainder keeps an odd total exact: 5 becomes 2 and 3.
  t.sampleSizes = {totalBytes / 2, totalBytes - totalBytes / 2};
  return t;
}

TEST_F(SourceProbe, CodecLines) {
  const struct {
    const char* entry;
    int codec;
    const char* line;
  } cases[] = {
      {"avc1", 1, "H.264 detected.\n"},
      {"hvc1", 2, "H.265/HEVC detected(hvc1).\n"},
      {"hev1", 2, "H.265/HEVC detected(hev1).\n"},
      {"mp4v", 0, "Unknown codec.\n"},
  };
  for (const auto& c : cases) {
    const Probed p = probe(movie(1, {videoTrack(c.entry, 1000)}));
    EXPECT_FALSE(p.ok) << "no decodable picture in a fixture";
    EXPECT_EQ(scope_.codec, c.codec) << c.entry;
    // The full text is compared, so a stray message fails the test too. The fixture has no udta
    // entries, hence the RMKN line and no model line.
    EXPECT_EQ(p.printed, std::string("RMKN not found.\n") + c.line) << c.entry;
  }
}

TEST_F(SourceProbe, BitRatesFromSampleTotals) {
  // The expected rates are bytes times 8 over seconds: 100000000 * 8 / 10 = 80000000 for video and
  // 1600000 * 8 / 10 = 1280000 for audio.
  Probed p = probe(movie(10, {videoTrack("avc1", 100000000), audioTrack(1600000)}));
  EXPECT_FLOAT_EQ(scope_.duration, 10.0f);
  EXPECT_FLOAT_EQ(scope_.videoBitRate, 80000000.0f);
  EXPECT_FLOAT_EQ(scope_.audioBitRate, 1280000.0f);
  EXPECT_EQ(p.printed.find("3rd"), std::string::npos);

  // A third track changes nothing; a second video track counts as the audio one.
  p = probe(movie(10, {videoTrack("avc1", 100000000), videoTrack("avc1", 5000000), audioTrack(1600000)}));
  EXPECT_FLOAT_EQ(scope_.videoBitRate, 80000000.0f);
  // 5000000 * 8 / 10 = 4000000, the rate of the second video track; the real audio track comes
  // third and only causes the message.
  EXPECT_FLOAT_EQ(scope_.audioBitRate, 4000000.0f);
  EXPECT_NE(p.printed.find("3rd(or more) track is found.\n"), std::string::npos);

  // No duration: no rate rather than infinity.
  p = probe(movie(0, {videoTrack("avc1", 1000)}));
  EXPECT_EQ(scope_.videoBitRate, 0.0f);
}

TEST_F(SourceProbe, GyroDataNeedsMoreThanAHeader) {
  // The 8-byte box header plus 16 bytes gives 24, the largest size that still counts as no data.
  // One more byte turns the flag on.
  probe(movie(1, {}, {{"RDTB", Bytes(16, 0)}}));
  EXPECT_FALSE(scope_.hasGyroData) << "24-byte box";
  probe(movie(1, {}, {{"RDTB", Bytes(17, 0)}}));
  EXPECT_TRUE(scope_.hasGyroData) << "25-byte box";
}

Bytes uuidBox(const std::array<uint8_t, 16>& id, std::string_view text) {
  BoxBuilder b;
  mp4::uuid(b, id, Bytes(text.begin(), text.end()));
  return b.data();
}

TEST_F(SourceProbe, SphericalAndXmpTexts) {
  // The software name ends in a space on purpose: the expected value keeps it.
  const std::string withSoftware =
      "<rdf:SphericalVideo><GSpherical:StitchingSoftware>Panofuse 2.8 </GSpherical:StitchingSoftware></rdf:SphericalVideo>";
  const std::string without = "<rdf:SphericalVideo><GSpherical:Spherical>true</GSpherical:Spherical></rdf:SphericalVideo>";
  const std::string packet = "<x:xmpmeta><x:CreatorTool>  OMNIRA Kite </x:CreatorTool></x:xmpmeta>";
  // The text with the software name goes first, so the second pass also shows that
  // stitchingSoftware is emptied when the element is absent.
  for (const std::string& xml : {withSoftware, without}) {
    mp4::Track t = videoTrack("avc1", 1000);
    BoxBuilder b;
    // The boxes are laid out by hand because movie() has no way to put one inside a track or at
    // the top level of the file.
    mp4::ftyp(b);
    b.open("moov");
    mp4::mvhd(b, 0, 0, 600, 600);
    b.open("trak");
    b.bytes(uuidBox(MP4::SphericalXML::_UUID, xml));
    b.close();
    b.close();
    b.bytes(uuidBox(MP4::XMP::_UUID, packet));
    // A uuid box with another id holds the same element after the real packet. Reading it by
    // mistake would change both xmp and creatorTool.
    b.bytes(uuidBox(MP4::AXIS::_UUID, "<x:CreatorTool>not this</x:CreatorTool>"));
    probe(b.data());
    EXPECT_EQ(scope_.sphericalXML, xml);
    EXPECT_EQ(scope_.stitchingSoftware, xml == withSoftware ? "Panofuse 2.8 " : "");
    EXPECT_EQ(scope_.xmp, packet);
    // The two spaces before the name are dropped while the one after it stays.
    EXPECT_EQ(scope_.creatorTool, "OMNIRA Kite ");
  }
}

TEST(ElementText, AgreesWithTheRegularExpression) {
  const char* texts[] = {
      "<t>abc</t>",
      "<t>   abc  </t>",
      "<t>  </t>",
      "<t> </t>",
      "<t></t>",
      "<t>a</t> and <t>b</t>",
      "<t>a\n</t><t>b</t>",
      "<t>\n<t>x</t>",
      "<t>a</t>b</t>",
      "no element",
      "<t>a\r</t>",
      "<t> x",
  };
  // The group is greedy, which decides the odd cases. Trailing spaces stay in it, "<t>a</t>b</t>"
  // gives "a</t>b", and "<t>  </t>" gives one space because the group needs at least one
  // character. The dot stops at \n and \r, so a text broken by either has no match there and the
  // search moves on.
  const std::regex re("<t> *(.+) *</t>");
  for (const char* text : texts) {
    std::smatch m;
    const std::string s(text);
    const bool regexFound = std::regex_search(s, m, re);
    std::string got;
    EXPECT_EQ(Tagscope::elementText(s, "t", got), regexFound) << text;
    if (regexFound) {
      EXPECT_EQ(got, m[1].str()) << text;
    }
  }
  // A long text is no danger to the stack.
  std::string huge = "<t>" + std::string(8 << 20, 'x') + "</t>";
  std::string got;
  EXPECT_TRUE(Tagscope::elementText(huge, "t", got));
  EXPECT_EQ(got.size(), 8u << 20);
}

TEST_F(SourceProbe, ModelAndMakerNoteMessages) {
  // The RMKN payload begins like a little-endian TIFF header but has 0x2B where classic TIFF has
  // 0x2A. The EXIF message must appear, and the report goes on with an image type of 0.
  Probed p = probe(movie(1, {}, {{"@mod", Bytes{'K', 'E', 'S', 'T', 'O', ' ', 'O', 'M', 'N', 'I', 'R', 'A', ' ', 'I', 'b', 'i', 's'}},
                                 {"RMKN", Bytes{'I', 'I', 0x2B, 0, 8, 0, 0, 0}}}));
  EXPECT_EQ(scope_.cameraVersion, 0x30001);
  EXPECT_EQ(p.printed,
            "source movie model: KESTO OMNIRA Ibis (30001)\n"
            "EXIF can't read.\n"
            "source movie panoramaImageType: 0\n"
            "Unknown codec.\n");
  // The same name with a zero byte at the end no longer matches a known model, so the version
  // falls to 0. Only the start of the printed text is checked.
  p = probe(movie(1, {}, {{"@mod", Bytes{'K', 'E', 'S', 'T', 'O', ' ', 'O', 'M', 'N', 'I', 'R', 'A', ' ', 'I', 'b', 'i', 's', 0}}}));
  EXPECT_EQ(scope_.cameraVersion, 0) << "a terminator is a trailing byte";
  EXPECT_EQ(p.printed.rfind("source movie model: ", 0), 0u);
  p = probe(movie(1, {}, {{"@mod", Bytes{}}}));
  EXPECT_EQ(p.printed, "RMKN not found.\nUnknown codec.\n") << "an empty model box is skipped";
}

TEST_F(SourceProbe, FilesThatAreNotMovies) {
  const std::string text = "This is a plain text file, not a movie at all.\n";
  Probed p = probe(Bytes(text.begin(), text.end()));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.printed, "");
  // Sizes stay 0 for a file that isn't a movie, unlike the -1 expected when a movie's pictures
  // can't be decoded.
  EXPECT_EQ(scope_.width, 0);
  EXPECT_EQ(scope_.codec, 0);
  p = probe(Bytes{});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.printed, "");
  testing::internal::CaptureStdout();
  // The helper would create the file first, so the missing one is probed directly.
  EXPECT_FALSE(scope_.probe(dir_.wide("missing.mov")));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("source movie"), std::string::npos);
}

TEST(DefaultBitrate, Table) {
  // HEVC gets half the H.264 rate, as the first two rows show: 56000000 and 28000000. Widths 1281
  // and 1280 sit on either side of a step: at 15 frames per second 1281 gives 4096000, half of the
  // 8192000 for 1920, while 1280 gives 3000000, half of 6000000.
  const struct {
    int width;
    float fps;
    int quality;
    bool hevc;
    uint32_t rate;
  } cases[] = {
      {3840, 29.97f, 2, false, 56000000}, {3840, 29.97f, 2, true, 28000000}, {3840, 15, 1, false, 32000000},
      {1920, 29.97f, 1, false, 8000000},  {1920, 29.97f, 0, true, 8000000},  {1920, 15, 0, false, 8192000},
      {1281, 15, 0, true, 4096000},       {1280, 15, 0, false, 6000000},     {1280, 15, 1, true, 3000000},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps the result dependent on that row's values alone.
    Tagscope scope;
    scope.frameRate = c.fps;
    scope.makerNote.vQuality = c.quality;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scope.default_bitrate(c.width, c.hevc), c.rate) << c.width << " " << c.fps << " " << c.quality;
    testing::internal::GetCapturedStdout();
  }
  Tagscope scope;
  scope.width = 3840;
  scope.frameRate = 29.97f;
  scope.makerNote.vQuality = 1;
  testing::internal::CaptureStdout();
  // The -1 selects the object's own width, 3840. Quality 1 there means 32000000, halved for HEVC.
  EXPECT_EQ(scope.default_bitrate(-1, true), 16000000u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "detect default bitrate: 3840/29.97fps, videoQuality:1, hevc:1\n");
}

}  // namespace
