// The boxes camsynth adds for the metadata readers: the @xyz position, the top-level XMP packet, the
// spherical-video description in the video track, the spatial-audio box with its RDT9 pointer, and the
// H.264 profile. Each is read back by the project's readers and, where they know it, by exiftool and
// ffprobe.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "meta/gps_info.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "mp4/uuid_box.h"
#include "orientation/view_heading.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_lookup.h"

namespace {

using testsupport::Bytes;
using testsupport::uuidWith;

using testsupport::CommandResult;

// Standard error joins the output, so a failed run shows its message and the checks on output see
// both streams.
CommandResult run(const std::string& command) { return testsupport::runCommand(command + " 2>&1"); }

std::string camsynth() { return std::string(OMNIRA_BIN_DIR) + "/camsynth --quiet --sensors none "; }

std::string exiftool(const std::filesystem::path& movie, const std::string& tag) {
  // Three -s options make exiftool print the bare value without the tag name; the line end is then
  // stripped for exact comparison.
  std::string out = run("exiftool -s -s -s -" + tag + " '" + movie.string() + "'").output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Reads a big-endian number of at most 8 bytes. There is no bounds check, so callers assert the
// payload size first.
uint64_t be(const Bytes& b, uint64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
  return v;
}

Bytes payloadOf(const MP4::BOX* box, const Bytes& file) {
  // A box that was not found gives an empty payload, so the caller's size or content check fails
  // instead of a null pointer being followed.
  if (box == nullptr) return {};
  // Box positions are offsets from the start of the file, with end() one past the last byte, so
  // `file` must hold the whole movie.
  return Bytes(file.begin() + static_cast<ptrdiff_t>(box->payloadStart()), file.begin() + static_cast<ptrdiff_t>(box->end()));
}

}  // namespace

TEST(CamsynthExtras, EveryAddedBoxReadsBack) {
  testsupport::TempDir dir;
  const auto movie = dir.path() / "movie.mp4";
  const std::string position = "+35.5000+139.2500+012.300/";
  const CommandResult made =
      run(camsynth() + "--size 256x128 --duration 1 --profile high --compass 123.4 --xyz '" + position +
          "' --xmp --xmp-stabilization 'yaw:enabled,image:disabled' --spherical --spatial-audio --thumbnail 5000 '" + movie.string() + "'");
  ASSERT_EQ(made.status, 0) << made.output;

  // Outside readers: the movie still decodes, and exiftool finds the XMP and spherical fields.
  const CommandResult decoded = run("ffmpeg -nostdin -v error -xerror -i '" + movie.string() + "' -f null -");
  // A clean exit is not enough: at this log level ffmpeg prints only errors, so the output must be
  // empty as well.
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "");
  EXPECT_EQ(exiftool(movie, "GPSImgDirection"), "123.4");
  EXPECT_EQ(exiftool(movie, "VideoStabilization"), "yaw:enabled,image:disabled");
  EXPECT_EQ(exiftool(movie, "ProjectionType"), "equirectangular");
  EXPECT_EQ(exiftool(movie, "StitchingSoftware"), "camsynth");

  const Bytes file = testsupport::readFile(movie);
  MP4::Container c;
  ASSERT_TRUE(c.attach(movie.wstring()));

  const Bytes xyz = payloadOf(c.findFirst("moov.udta.@xyz"), file);
  EXPECT_EQ(std::string(xyz.begin(), xyz.end()), position);
  GPSInfo gps;
  gps.attachRXYZ(std::string(xyz.begin(), xyz.end()));
  EXPECT_TRUE(gps.altitude.set);

  const Bytes thumbnail = payloadOf(c.findFirst("moov.udta.RTHU"), file);
  ASSERT_EQ(thumbnail.size(), 5000u);
  // FF D8 is the JPEG start-of-image marker, so the thumbnail must begin like a real JPEG as well
  // as have the requested size.
  EXPECT_EQ(thumbnail[0], 0xFF);
  EXPECT_EQ(thumbnail[1], 0xD8);

  // The XMP box is looked up at the top level of the file, while the spherical one below sits
  // inside the video track.
  const MP4::UUID* xmp = uuidWith(c, "uuid", MP4::XMP::_UUID);
  ASSERT_NE(xmp, nullptr);
  gps.attachCompass(xmp->data());
  ASSERT_TRUE(gps.compassSet);
  EXPECT_NEAR(gps.compass, 123.4, 1e-4);
  EXPECT_NE(xmp->data().find("<VideoStabilization>yaw:enabled,image:disabled</VideoStabilization>"), std::string::npos);

  const MP4::UUID* spherical = uuidWith(c, "moov.trak.uuid", MP4::SphericalXML::_UUID);
  ASSERT_NE(spherical, nullptr);
  ViewHeading view;
  view.attach(spherical->data());
  EXPECT_EQ(view.stitchingSoftware, "camsynth");
  // The command line sets no heading, pitch or time, so these values are the ones camsynth writes
  // by itself.
  EXPECT_EQ(view.heading, 90);
  EXPECT_EQ(view.pitch, -10);
  EXPECT_EQ(view.timestamp, 1700000000u);

  // The spatial-audio box: RDT9 points at RADT, whose payload the RATR chunk offsets cover.
  const MP4::BOX* radt = c.findFirst("uuid.RADT");
  ASSERT_NE(radt, nullptr);
  // One second of 48000 samples at 8 bytes each, plus the 8-byte box header: 384008 bytes.
  EXPECT_EQ(radt->size(), 48000u * 8 + 8);
  const Bytes rdt9 = payloadOf(c.findFirst("moov.udta.RDT9"), file);
  ASSERT_GE(rdt9.size(), 16u);
  // RDT9 holds two 64-bit numbers, the offset and the size of the whole RADT box, header included.
  // The chunk offsets below count from its payload instead.
  EXPECT_EQ(be(rdt9, 0, 8), radt->start());
  EXPECT_EQ(be(rdt9, 8, 8), radt->size());
  const auto* mdhd = dynamic_cast<const MP4::MDHD*>(c.findFirst("uuid.RATR.mdia.mdhd"));
  const auto* stsz = dynamic_cast<const MP4::STSZ*>(c.findFirst("uuid.RATR.mdia.minf.stbl.stsz"));
  // The casts give null both for a missing box and for one of another type, so these asserts cover
  // both cases.
  ASSERT_NE(mdhd, nullptr);
  ASSERT_NE(stsz, nullptr);
  EXPECT_EQ(mdhd->timeScale(), 48000u);
  EXPECT_EQ(stsz->sampleSize(), 8u);
  EXPECT_EQ(stsz->sampleCount(), 48000u);
  const Bytes co64 = payloadOf(c.findFirst("uuid.RATR.mdia.minf.stbl.co64"), file);
  ASSERT_GE(co64.size(), 16u);
  // In co64, 4 bytes of version and flags come first, then the entry count, then 8-byte offsets.
  // Chunks hold 1536 samples, and 48000 / 1536 = 31.25 rounds up to 32.
  EXPECT_EQ(be(co64, 4, 4), (48000u + 1535) / 1536);
  EXPECT_EQ(be(co64, 8, 8), radt->payloadStart());
  // The last chunk starts after 31 full ones, 31 * 1536 * 8 = 380928 bytes into the payload, and
  // holds the remaining 384 samples. The formula needs a sample count that is no multiple of 1536;
  // with an exact multiple it would give the end of the payload.
  EXPECT_EQ(be(co64, co64.size() - 8, 8), radt->payloadStart() + (48000u / 1536) * 1536 * 8);
}

TEST(CamsynthExtras, H264Profiles) {
  struct Case {
    const char* profile;
    uint32_t profileIdc;
  };
  // The numbers are the profile_idc values that H.264 assigns to these profiles.
  for (const Case c : {Case{"baseline", 66}, Case{"main", 77}, Case{"high", 100}}) {
    testsupport::TempDir dir;
    const auto movie = dir.path() / "movie.mp4";
    const CommandResult made = run(camsynth() + "--size 128x64 --duration 0.2 --audio none --profile " + c.profile +
                                   " '" + movie.string() + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    MP4::Container container;
    ASSERT_TRUE(container.attach(movie.wstring()));
    const auto* avcC = dynamic_cast<const MP4::AVCC*>(container.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC"));
    ASSERT_NE(avcC, nullptr);
    uint32_t profile = 0;
    bool set1 = false;
    bool fullRange = false;
    // The call fills all three values, but set1 is not checked; only the profile and the range
    // flag matter here.
    ASSERT_TRUE(avcC->get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange));
    EXPECT_EQ(profile, c.profileIdc) << c.profile;
    EXPECT_TRUE(fullRange) << c.profile;  // camsynth encodes full-range pictures
  }
  const CommandResult bad = run(camsynth() + "--profile extended x.mp4");
  // An unknown profile must be refused with a message naming the option, the accepted values and
  // the word given, not replaced by a default.
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("option --profile: expected baseline, main or high: extended"), std::string::npos) << bad.output;
}
