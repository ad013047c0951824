// The parameter-set code against real encoder output: movies that FFmpeg's libx264 writes at the three
// profiles and the two frame sizes of the cameras. Parse and write must give the stored bytes back, and
// after the constrained-set1 / full-range rewrite FFmpeg must read the new record as full range and
// still decode every frame. Needs the ffmpeg and ffprobe programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4/avcc_record.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "mp4/sequence_parameter_set.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;

// recordOf and withRecord look up the same path, so the record that is read and the record that is
// replaced are the same box.
constexpr char kAvcC[] = "moov.trak.mdia.minf.stbl.stsd.avc1.avcC";

// A non-zero exit puts "(failed) " before the text. A comparison with "" therefore fails for a
// program that broke without printing, and a search in the result simply finds nothing. The text
// of stderr is dropped.
std::string output(const std::string& command) {
  const testsupport::CommandResult r = testsupport::runCommand(command + " 2>/dev/null");
  return r.status == 0 ? r.output : "(failed) " + r.output;
}

// The single quotes keep spaces and shell characters in a temporary path literal; the path itself
// must not contain a single quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A vector lets EXPECT_EQ compare element by element and print both sides on a mismatch.
std::vector<uint8_t> vec(const ByteArray& b) { return {b.data(), b.data() + b.size()}; }

ByteArray recordOf(const std::filesystem::path& movie) {
  MP4::Container c;
  if (!c.attach(movie.wstring())) return {};
  // The cast yields null both when the path finds nothing and when the box was not typed as AVCC,
  // so one check covers both. The caller sees an empty record in either case.
  const auto* box = dynamic_cast<const MP4::AVCC*>(c.findFirst(kAvcC));
  return box != nullptr ? box->payload() : ByteArray();
}

// A copy of the movie with another avcC record. The movie keeps its "moov" after "mdat" (FFmpeg's
// default), so growing the boxes around the record moves no sample and the chunk offsets stay right.
bool withRecord(const std::filesystem::path& in, const std::filesystem::path& out, const ByteArray& record) {
  MP4::Container c;
  if (!c.attach(in.wstring())) return false;
  const MP4::BOX* avcC = c.findFirst(kAvcC);
  const MP4::BOX* mdat = c.findFirst("mdat");
  // Only a movie with moov behind mdat is accepted. With moov in front, a changed record length
  // would move the media while the chunk offsets still name the old places.
  if (avcC == nullptr || mdat == nullptr || c.movie() == nullptr || c.movie()->start() < mdat->start()) return false;
  Bytes bytes = testsupport::readFile(in);
  // Signed, because the new record can be shorter. A 40-byte record makes a 48-byte box; replacing
  // one of 50 bytes gives a delta of -2.
  const int64_t delta = static_cast<int64_t>(record.size() + 8) - static_cast<int64_t>(avcC->size());
  // The walk ends at moov, whose parent is null, so avc1, stsd, stbl, minf, mdia, trak and moov
  // each change by the same delta. The sizes are patched before bytes are erased or inserted,
  // while the parsed positions still match the buffer.
  for (const MP4::BOX* b = avcC->parent(); b != nullptr; b = b->parent()) {
    // A large box keeps its size in the 64-bit field behind the type; writing the first four bytes
    // would destroy the marker 1 that says so.
    if (b->large()) return false;
    uint8_t* p = bytes.data() + b->start();
    const uint32_t size = static_cast<uint32_t>(static_cast<int64_t>(b->size()) + delta);
    p[0] = static_cast<uint8_t>(size >> 24);
    p[1] = static_cast<uint8_t>(size >> 16);
    p[2] = static_cast<uint8_t>(size >> 8);
    p[3] = static_cast<uint8_t>(size);
  }
  Bytes box = {0, 0, 0, 0, 'a', 'v', 'c', 'C'};
  const uint32_t size = static_cast<uint32_t>(record.size() + 8);
  for (int i = 0; i < 4; ++i) box[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  box.insert(box.end(), record.data(), record.data() + record.size());
  // The old box goes first and the new one enters at the same start. That position stays right
  // because the erase only shifts what lies behind it.
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(avcC->start()),
              bytes.begin() + static_cast<ptrdiff_t>(avcC->start() + avcC->size()));
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(avcC->start()), box.begin(), box.end());
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression, so the file is closed after a short write too, and a
  // failure while flushing counts as a failure.
  return std::fclose(f) == 0 && ok;
}

// The record with its first SPS written without a VUI (libx264 always writes one).
ByteArray withoutVUI(const ByteArray& payload) {
  GolombBitStream in;
  in.attach(payload);
  AVCC record;
  record.parse(in);
  SPS sps;
  // front() needs a record with at least one SPS; the test asserts that there is exactly one
  // before it calls this.
  sps.parseStored(record.sequenceParameterSets.sets.front().bytes);
  sps.vui_parameters_present_flag = 0;
  // The edited set has to be back in the record before to_s, which writes the output from the
  // record.
  record.sequenceParameterSets.sets.front().bytes = sps.storedBytes();
  GolombBitStream out;
  record.to_s(out);
  ByteArray bytes;
  out.bytes(bytes);
  return bytes;
}

// Value of the first "key=value" line, or "" when there is none. The newline in the search keeps
// "width" from matching inside "coded_width"; the +2 then skips that newline and the equals sign.
// If the value ends the text, find gives npos and substr runs to the end.
std::string streamField(const std::string& probe, const std::string& key) {
  const size_t at = probe.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return probe.substr(begin, probe.find('\n', begin) - begin);
}

struct Encoding {
  const char* profile;
  uint32_t profileIdc;
  int width;
  int height;
  const char* colour;  // extra encoder options
  // googletest finds this by argument lookup and uses it to show the parameter in failure
  // messages.
  friend void PrintTo(const Encoding& e, std::ostream* os) {
    *os << e.profile << ' ' << e.width << 'x' << e.height << (*e.colour ? " with colour" : "");
  }
};

class EncoderOutput : public testing::TestWithParam<Encoding> {};

TEST_P(EncoderOutput, RoundTripsAndRewritesToFullRange) {
  // Without ffmpeg the output is only the "(failed) " text, which lacks the encoder's name too, so
  // both cases skip the test.
  if (output("ffmpeg -hide_banner -encoders").find("libx264") == std::string::npos) {
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  }
  const Encoding& e = GetParam();
  testsupport::TempDir dir;
  const auto source = dir.path() / "source.mp4";
  const std::string encode = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(e.width) + "x" +
                             std::to_string(e.height) + ":rate=30 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v " +
                             e.profile + " " + e.colour + " -y " + quoted(source);
  // An empty string means exit status 0 and nothing on standard output.
  ASSERT_EQ(output(encode), "");
  const ByteArray stored = recordOf(source);
  ASSERT_FALSE(stored.empty());

  // Record and SPS: parse and write give the stored bytes back.
  GolombBitStream in;
  in.attach(stored);
  AVCC record;
  record.parse(in);
  GolombBitStream out;
  record.to_s(out);
  ByteArray written;
  out.bytes(written);
  EXPECT_EQ(vec(written), vec(stored));
  // Guards the front() calls here and in withoutVUI.
  ASSERT_EQ(record.sequenceParameterSets.sets.size(), 1u);
  const ByteArray& spsBytes = record.sequenceParameterSets.sets.front().bytes;
  SPS sps;
  sps.parseStored(spsBytes);
  EXPECT_EQ(vec(sps.storedBytes()), vec(spsBytes));
  // Widths are counted in 16-pixel macroblocks less one: 1920 is stored as 119 and 3840 as 239.
  EXPECT_EQ((sps.pic_width_in_mbs_minus1 + 1) * 16, static_cast<uint32_t>(e.width));

  // The same movie with an SPS without VUI: FFmpeg still decodes it; it is the second input.
  const auto noVUI = dir.path() / "novui.mp4";
  ASSERT_TRUE(withRecord(source, noVUI, withoutVUI(stored)));
  ASSERT_EQ(streamField(output("ffprobe -v error -count_frames -select_streams v:0 -show_streams " + quoted(noVUI)),
                        "nb_read_frames"),
            "2");

  for (const auto& input : {source, noVUI}) {
    const MP4::AVCC box(recordOf(input));
    // These start values are the opposite of what a limited-range stream must report, so a getter
    // that returned true without filling them in would fail the checks.
    uint32_t profile = 0;
    bool set1 = false;
    bool fullRange = true;
    ASSERT_TRUE(box.get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange)) << input;
    EXPECT_EQ(profile, e.profileIdc);
    EXPECT_FALSE(fullRange);

    ByteArray rewritten;
    bool oldFullRange = true;
    bool oldSet1 = false;
    ASSERT_TRUE(box.assign_fullRange_and_constrained_set1_flag(rewritten, true, oldFullRange, oldSet1)) << input;
    EXPECT_FALSE(oldFullRange);
    // The old flag may be either value; it only has to agree with what the getter read from the
    // same record.
    EXPECT_EQ(oldSet1, set1);
    const MP4::AVCC after(rewritten);
    ASSERT_TRUE(after.get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange));
    EXPECT_TRUE(set1);
    EXPECT_TRUE(fullRange);

    // The input's name is part of the output's, so the second pass does not overwrite the first
    // one's file.
    const auto patched = dir.path() / ("patched-" + input.filename().string());
    ASSERT_TRUE(withRecord(input, patched, rewritten));
    const std::string probe =
        output("ffprobe -v error -count_frames -select_streams v:0 -show_streams " + quoted(patched));
    // "pc" is FFmpeg's name for full range; limited range is "tv".
    EXPECT_EQ(streamField(probe, "color_range"), "pc") << input << "\n" << probe;
    EXPECT_EQ(streamField(probe, "nb_read_frames"), "2") << input;
    EXPECT_EQ(streamField(probe, "width"), std::to_string(e.width));
    EXPECT_EQ(output("ffmpeg -nostdin -v error -xerror -i " + quoted(patched) + " -f null - 2>&1"), "") << input;
  }
}

// googletest accepts only letters, digits and underscores here and needs unique names, so the
// PrintTo form cannot serve. The width alone tells the two sizes apart, as in main_1920_colour.
std::string nameOf(const testing::TestParamInfo<Encoding>& info) {
  return std::string(info.param.profile) + "_" + std::to_string(info.param.width) +
         (info.param.colour[0] != '\0' ? "_colour" : "");
}

// These options put a colour description into the VUI, so the parser and writer also meet those
// fields next to the range flag.
constexpr char kColour[] = "-color_primaries bt709 -color_trc bt709 -colorspace bt709";

// Each profile runs at both sizes, with the colour description at just one of them. The numbers
// 66, 77 and 100 are the profile_idc values of the three profiles.
INSTANTIATE_TEST_SUITE_P(Libx264, EncoderOutput,
                         testing::Values(Encoding{"baseline", 66, 1920, 960, ""},
                                         Encoding{"baseline", 66, 3840, 1920, kColour},
                                         Encoding{"main", 77, 1920, 960, kColour},
                                         Encoding{"main", 77, 3840, 1920, ""},
                                         Encoding{"high", 100, 1920, 960, ""},
                                         Encoding{"high", 100, 3840, 1920, kColour}),
                         nameOf);

}  // namespace
