// The H.264 parameter-set code: Exp-Golomb codes, the SPS object model (a parse followed by a write must
// give the same bits), the avcC record, the constrained-set1 / full-range rewrite and hostile records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264_bits.h"
#include "mp4/avcc_record.h"
#include "mp4/bit_stream.h"
#include "mp4/sample_boxes.h"
#include "mp4/sequence_parameter_set.h"

using h264bits::pack;
using h264bits::se;
using h264bits::u;
using h264bits::ue;

namespace {

// Checks the H.264 parameter-set code against bit strings composed by hand. The helpers head, body
// and the VUI builders each spell one stretch of an SPS, tests join them with a VUI flag and a
// stop bit, and pack turns the result into bytes. The tests climb from single code words through
// the SPS model and the avcC record to the MP4 box that reports and rewrites the profile, set1 and
// full-range values. Expected output is built from the same helpers with only the changed fields
// altered, and bytes are compared as vectors.
std::vector<uint8_t> vec(const ByteArray& b) { return {b.data(), b.data() + b.size()}; }

// The rewrite gives the record's profile and compatibility bytes those of its rewritten SPS (so that
// the record says what the parameter set says) and keeps the record's level byte.
ByteArray withLevelOf(ByteArray expected, const ByteArray& input) {
  expected[3] = input[3];
  return expected;
}

// Runs f and returns the text it throws as a C string, or "" when it throws nothing. An exception
// of another type passes through and fails the test.
template <class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

// A parse error is thrown out of here, so a test that expects success fails on malformed bits.
SPS parseSPS(const ByteArray& bytes) {
  GolombBitStream s;
  s.attach(bytes);
  SPS sps;
  sps.parse(s);
  return sps;
}

ByteArray writeSPS(const SPS& sps) {
  GolombBitStream s;
  sps.to_s(s);
  ByteArray out;
  s.bytes(out);
  return out;
}

// The fields up to the high-profile part: NAL header 0x67, profile, four flags, four more bits, level, id.
std::string head(uint32_t profile, uint32_t set1, uint32_t level = 40) {
  // The first three values are 0 11 00111, which is 0x67. head(66, 0, 30) starts with the bytes 67
  // 42 80 1E, and set1 turns 80 into C0. The closing ue(0) is a single bit, so a head is 33 bits
  // long and what follows is not byte-aligned.
  return u(0, 1) + u(3, 2) + u(7, 5) + u(profile, 8) + "1" + u(set1, 1) + "00" + "0000" + u(level, 8) + ue(0);
}

// log2_max_frame_num, poc type 2, refs, size in macroblocks, frame only, 8x8, no cropping.
std::string body(uint32_t widthMbs = 120, uint32_t heightMbs = 60) {
  // Sizes are coded minus one: 120 by 60 macroblocks is 1920 by 960 pixels. The string stops right
  // before the VUI flag, so the caller adds "0", or "1" and a VUI, and then the stop bit.
  return ue(0) + ue(2) + ue(1) + "0" + ue(widthMbs - 1) + ue(heightMbs - 1) + "1" + "1" + "0";
}

// A VUI with only the signal type (as the rewrite adds it to a stream without one).
std::string signalOnlyVUI(uint32_t format, uint32_t fullRange) {
  // The two zeros skip aspect ratio and overscan, and the seven at the end turn off colour
  // description, chroma location, timing, both HRDs, picture structure and the bitstream
  // restriction: 14 bits in all. The std::string in the middle is needed because two literals
  // cannot be added.
  return "0" + std::string("0") + "1" + u(format, 3) + u(fullRange, 1) + "0" + "0" + "0" + "0" + "0" + "0" + "0";
}

const std::string kBaselineNoVUI = head(66, 0, 30) + body() + "0" + "1";

// High profile, 4:2:0, 10-bit luma, 8-bit chroma, a scaling matrix with a 4x4 list that ends early (a
// delta making the next scale 0) and a full 8x8 list.
std::string high10() {
  std::string scaling;
  for (int i = 0; i < 8; ++i) {
    if (i == 1) {
      // The scale starts at 8, so a delta of -8 makes the next one 0 and ends the list after a
      // single code word.
      scaling += "1" + se(-8);  // nextScale 0 at once: one delta, the rest repeat the last scale
    } else if (i == 6) {
      scaling += "1";
      // Each pair of deltas raises the scale by 1, from 8 to 40 over the list. It never reaches 0,
      // so all 64 deltas are present in the stream.
      for (int j = 0; j < 64; ++j) scaling += se(j % 2 == 0 ? 3 : -2);
    } else {
      scaling += "0";
    }
  }
  // The codes 1, 2 and 0 mean 4:2:0, luma of 8 + 2 bits and chroma of 8 bits. The two flags after
  // them turn lossless bypass off and the scaling matrix on.
  return head(100, 0, 51) + ue(1) + ue(2) + ue(0) + "0" + "1" + scaling + body(240, 120) + "0" + "1";
}

// Everything the VUI can carry: extended SAR, overscan, colour description, chroma location, timing,
// a NAL HRD with two CPBs, a VCL HRD, low delay, picture structure and the bitstream restriction.
std::string fullVUI(uint32_t fullRange) {
  // ue(1) is the CPB count minus one, so two triples of bit rate, size and CBR flag follow. The
  // four 5-bit fields at the end occur once per HRD, not once per CPB.
  const std::string hrd2 = ue(1) + u(4, 4) + u(3, 4) + ue(2999) + ue(5999) + "0" + ue(99) + ue(199) + "1" +
                           u(23, 5) + u(23, 5) + u(23, 5) + u(24, 5);
  const std::string hrd1 = ue(0) + u(1, 4) + u(2, 4) + ue(10) + ue(20) + "1" + u(1, 5) + u(2, 5) + u(3, 5) + u(4, 5);
  // Aspect code 255 is the extended form and brings the explicit 4 and 3 in 16 bits each. The
  // low-delay flag after hrd1 is there only because an HRD is present. The last code word, 4, is
  // max_dec_frame_buffering, which a later test reads to show that everything before it was
  // consumed exactly.
  return "1" + u(255, 8) + u(4, 16) + u(3, 16) + "1" + "1" + "1" + u(5, 3) + u(fullRange, 1) + "1" + u(1, 8) +
         u(1, 8) + u(1, 8) + "1" + ue(2) + ue(1) + "1" + u(1001, 32) + u(60000, 32) + "1" + "1" + hrd2 + "1" + hrd1 +
         "1" + "1" + "1" + "1" + ue(0) + ue(0) + ue(16) + ue(16) + ue(2) + ue(4);
}

// Interlaced, cropped, poc type 1 with three reference offsets, main profile.
std::string interlacedPocType1() {
  // Order-count type 1 brings a flag, two signed offsets, and a count of 3 with the offsets 1, -1
  // and 200. After the size, the "0" says that not all pictures are frames, which adds one more
  // flag before the 8x8 flag. Cropping then carries four values, of which only the last is not 0.
  return head(77, 1) + ue(2) + ue(1) + "1" + se(-3) + se(7) + ue(3) + se(1) + se(-1) + se(200) + ue(4) + "1" +
         ue(119) + ue(33) + "0" + "1" + "1" + "1" + ue(0) + ue(0) + ue(0) + ue(4) + "1" + fullVUI(0) + "1";
}

}  // namespace

// --- bit stream and Golomb codes ------------------------------------------------------------------

TEST(GolombBitStream, ReadsAndWritesCodeWords) {
  // 65534 is the largest value whose code has 15 leading zeros; 16 are refused, as the failure
  // test below shows.
  const std::vector<uint32_t> values = {0, 1, 2, 3, 6, 7, 254, 255, 4095, 65534};
  // Pins the helper to literal code words first, since the other expectations are built with it.
  EXPECT_EQ(ue(0) + ue(1) + ue(2) + ue(3), "1" "010" "011" "00100");
  std::string bits;
  for (uint32_t v : values) bits += ue(v);

  GolombBitStream reader;
  reader.attach(pack(bits));
  // The words lie back to back without separators, so a wrong length in one would spoil the values
  // after it.
  for (uint32_t v : values) EXPECT_EQ(reader.read_golomb(), v);

  GolombBitStream writer;
  for (uint32_t v : values) writer.write_golomb(v);
  ByteArray written;
  writer.bytes(written);
  EXPECT_EQ(vec(written), vec(pack(bits)));
}

TEST(GolombBitStream, SignedValuesFollowTheCodeNumberMapping) {
  // Code numbers 0 … 4 stand for 0, +1, −1, +2, −2.
  GolombBitStream reader;
  // An odd code number k stands for (k + 1) / 2 and an even one for -k / 2, so 65534 comes out as
  // -32767.
  reader.attach(pack(ue(0) + ue(1) + ue(2) + ue(3) + ue(4) + ue(65534)));
  for (int32_t v : {0, 1, -1, 2, -2, -32767}) EXPECT_EQ(reader.read_golombs(), v);

  GolombBitStream writer;
  for (int32_t v : {1, -1, 32767}) writer.write_golombs(v);
  ByteArray written;
  writer.bytes(written);
  // Positive v is coded as 2v - 1, so 32767 becomes 65533.
  EXPECT_EQ(vec(written), vec(pack(ue(1) + ue(2) + ue(65533))));
}

TEST(GolombBitStream, EncodeAndDecodeWholeCodeWordsOnly) {
  EXPECT_EQ(GolombBitStream::encode(0).value, 1u);
  EXPECT_EQ(GolombBitStream::encode(0).count, 1);
  EXPECT_EQ(GolombBitStream::encode(3).value, 4u);
  // 3 is stored as 4, binary 100: three bits behind two zeros make five.
  EXPECT_EQ(GolombBitStream::encode(3).count, 5);
  // The largest input needs 33 bits behind 32 zeros, so the value field must be wider than 32
  // bits.
  EXPECT_EQ(GolombBitStream::encode(0xFFFFFFFFu).value, uint64_t{1} << 32);
  EXPECT_EQ(GolombBitStream::encode(0xFFFFFFFFu).count, 65);
  EXPECT_EQ(GolombBitStream::decode({4, 5}), 3u);
  EXPECT_EQ(GolombBitStream::decode({0, 1}), 0xFFFFFFFFu);  // value 0
  // A value of 4 has three significant bits, so 5 is the only count that fits; others give the
  // all-ones result that marks a bad code word.
  EXPECT_EQ(GolombBitStream::decode({4, 3}), 0xFFFFFFFFu);  // count does not match
  EXPECT_EQ(GolombBitStream::decode({4, 7}), 0xFFFFFFFFu);
}

TEST(BitStream, ReadingConsumesBytesFromTheFront) {
  BitStream s;
  const uint8_t bytes[] = {0xA5, 0x12, 0x34, 0x56, 0x78};
  s.attach(ByteArray(bytes, sizeof bytes));
  // Zero and negative counts give 0 and consume nothing, as the next read still finds the first
  // bit.
  EXPECT_EQ(s.read_bits(0), 0u);
  EXPECT_EQ(s.read_bits(-3), 0u);
  EXPECT_EQ(s.next_bit(), 1);
  // 0xA5 is 1010 0101; with its first bit gone, 0100101 remains, which is 0x25. That finishes the
  // byte, so the size drops to 4 and the 16-bit read below starts aligned.
  EXPECT_EQ(s.read_bits(7), 0x25u);
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s.read16n(), 0x1234u);
  ByteArray rest;
  s.read_bytes(2, rest);
  EXPECT_EQ(vec(rest), (std::vector<uint8_t>{0x56, 0x78}));
  EXPECT_EQ(s.size(), 0u);
}

TEST(BitStream, WritingPadsTheLastByteWithZeros) {
  BitStream s;
  s.write_bits(0x5, 3);
  // Fills the byte out to 1010 0000, 0xA0. Without the flush the next whole-byte write would throw
  // "bits existed". The single bit written last needs no flush, as bytes() pads it to 0x80.
  s.flush_bits();
  s.write8(0xFF);
  s.write16n(0x0102);
  s.write_bits(1, 1);
  ByteArray out;
  s.bytes(out);
  EXPECT_EQ(vec(out), (std::vector<uint8_t>{0xA0, 0xFF, 0x01, 0x02, 0x80}));
}

TEST(BitStream, FailuresAreThrownAsTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* text;
  };
  // Every case makes its own stream, so no state left by a throw reaches the next one. pack("1")
  // gives a whole padded byte, which is why nine bits are requested to run past it. In "code cut
  // short" seven zeros promise seven more bits after the 1, and none are there.
  const std::vector<Case> cases = {
      {"bit past the end", [] { GolombBitStream s; s.next_bit(); }, "no more data"},
      {"bits past the end", [] { GolombBitStream s; s.attach(pack("1")); s.read_bits(9); }, "no more data"},
      {"16-bit read of one byte", [] { GolombBitStream s; s.attach(pack("10000000")); s.read16n(); }, "no more data"},
      {"bytes past the end", [] { GolombBitStream s; ByteArray o; s.attach(pack("1")); s.read_bytes(2, o); }, "no more data"},
      {"byte read inside a byte", [] { GolombBitStream s; s.attach(pack("1111000011110000")); s.next_bit(); s.read8(); }, "bits existed"},
      {"byte write inside a byte", [] { GolombBitStream s; s.write_bits(1, 1); s.write8(0); }, "bits existed"},
      {"40 zero bits", [] { GolombBitStream s; s.attach(pack(std::string(40, '0') + "1")); s.read_golomb(); }, "too log golomb sream"},
      {"32-bit code", [] { GolombBitStream s; s.attach(pack(std::string(16, '0') + "1" + std::string(16, '0'))); s.read_golomb(); }, "too log golomb sream"},
      {"code cut short", [] { GolombBitStream s; s.attach(pack("00000001")); s.read_golomb(); }, "no more data"},
  };
  // Texts are compared character by character, spelling included, so rewording a message in the
  // parser means changing it here too.
  for (const Case& c : cases) EXPECT_EQ(thrownText(c.run), c.text) << c.what;
}

// --- SPS --------------------------------------------------------------------------------------------

TEST(SPS, ParseThenWriteGivesTheSameBits) {
  struct Case {
    const char* what;
    std::string bits;
  };
  // In the 4:4:4 case chroma format 3 adds the separate-planes flag and raises the number of
  // scaling lists from 8 to 12. Only the seventh is present, and its 64 ones are 64 deltas of 0.
  const std::vector<Case> cases = {
      {"baseline without VUI", kBaselineNoVUI},
      {"high 10-bit with scaling lists", high10()},
      {"4:4:4 with separate planes and twelve lists",
       head(244, 0) + ue(3) + "1" + ue(0) + ue(0) + "0" + "1" + "000000" + "1" + std::string(64, '1') + "00000" +
           body() + "0" + "1"},
      {"interlaced, cropped, poc type 1, every VUI field", interlacedPocType1()},
      {"main with a signal-type VUI", head(77, 0) + body() + "1" + signalOnlyVUI(2, 1) + "1"},
  };
  for (const Case& c : cases) {
    const ByteArray stored = pack(c.bits);
    // The comparison covers the stop bit and the zero padding as well, so a field lost or written
    // with another length shows up even if all values match.
    EXPECT_EQ(vec(writeSPS(parseSPS(stored))), vec(stored)) << c.what;
  }
}

TEST(SPS, ReadsTheFieldsThatMatter) {
  const SPS high = parseSPS(pack(high10()));
  EXPECT_EQ(high.profile_idc, 100u);
  EXPECT_EQ(high.high_profile.bit_depth_luma_minus8, 2u);
  EXPECT_EQ(high.high_profile.bit_depth_chroma_minus8, 0u);
  // Eight list flags are read, but only the two lists present are stored: index 0 here is list 1
  // of the stream and index 1 is list 6.
  ASSERT_EQ(high.high_profile.scaling_matrix.lists.size(), 2u);
  EXPECT_EQ(high.high_profile.scaling_matrix.lists[0].delta_scale, std::vector<int32_t>{-8});
  EXPECT_EQ(high.high_profile.scaling_matrix.lists[1].delta_scale.size(), 64u);
  EXPECT_EQ(high.pic_width_in_mbs_minus1, 239u);
  // The stop bit comes after everything else, so reading it as 1 suggests that no earlier field
  // took too many or too few bits.
  EXPECT_EQ(high.rbsp_stop_one_bit, 1u);

  const SPS full = parseSPS(pack(interlacedPocType1()));
  EXPECT_EQ(full.offset_for_ref_frame.items.size(), 3u);
  // The stored item is a code word, not a number, and valueOf turns it into the signed offset.
  EXPECT_EQ(GolombBitStream::valueOf(full.offset_for_ref_frame.items[2]), 200);
  EXPECT_EQ(full.vui.nal_hrd.cpbs.size(), 2u);
  EXPECT_EQ(full.vui.vcl_hrd.cpbs.size(), 1u);
  EXPECT_EQ(full.vui.time_scale, 60000u);
  EXPECT_EQ(full.vui.max_dec_frame_buffering, 4u);
  EXPECT_EQ(full.rbsp_stop_one_bit, 1u);
}

// --- avcC record ------------------------------------------------------------------------------------

TEST(AVCCRecord, PassesThroughUnchangedWithItsReservedBitsSet) {
  const ByteArray sps = pack(kBaselineNoVUI);
  const ByteArray pps1 = pack("11001110001111001000");
  const ByteArray pps2 = pack("0110100011101110");
  struct Case {
    uint8_t lengthByte;
    uint8_t written;
  };
  // The low two bits are the length size and survive as they are; the upper six are reserved and
  // written as ones, so 0x03 comes back as 0xFF.
  for (const Case c : {Case{0xFF, 0xFF}, Case{0xFD, 0xFD}, Case{0x03, 0xFF}, Case{0xFC, 0xFC}}) {
    const ByteArray in = h264bits::record(sps, {pps1, pps2}, c.lengthByte, pack("11111101 11111000 00000000 00000000"));
    GolombBitStream s;
    s.attach(in);
    // The unqualified AVCC is the record model with its sets and trailing bytes; MP4::AVCC in the
    // tests below is the box that holds such a record as its payload.
    AVCC record;
    record.parse(s);
    EXPECT_EQ(record.lengthSizeMinusOne, c.lengthByte & 3u);
    EXPECT_EQ(record.pictureParameterSets.sets.size(), 2u);
    EXPECT_EQ(record.rest.size(), 4u);
    GolombBitStream w;
    record.to_s(w);
    ByteArray out;
    w.bytes(out);
    ByteArray expected = in;
    // Byte 4 is the length-size byte, the only one allowed to differ from the input.
    expected[4] = c.written;
    EXPECT_EQ(vec(out), vec(expected)) << int{c.lengthByte};
  }
}

TEST(AVCCBox, ReportsProfileSet1AndFullRange) {
  struct Case {
    const char* what;
    std::string sps;
    uint32_t profile;
    bool set1;
    bool fullRange;
  };
  const std::vector<Case> cases = {
      {"baseline, no VUI", kBaselineNoVUI, 66, false, false},
      {"main, set1, full range", head(77, 1) + body() + "1" + signalOnlyVUI(5, 1) + "1", 77, true, true},
      {"VUI without signal type", head(77, 0) + body() + "1" + "0000000000" + "1", 77, false, false},
      {"signal type at limited range", head(77, 0) + body() + "1" + signalOnlyVUI(5, 0) + "1", 77, false, false},
      {"high 10-bit", high10(), 100, false, false},
  };
  for (const Case& c : cases) {
    const MP4::AVCC box(h264bits::record(pack(c.sps), {pack("11001110")}));
    uint32_t profile = 0;
    // The outputs start as the opposite of what is expected, so a call that returns true without
    // setting them fails.
    bool set1 = !c.set1;
    bool fullRange = !c.fullRange;
    ASSERT_TRUE(box.get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange)) << c.what;
    EXPECT_EQ(profile, c.profile) << c.what;
    EXPECT_EQ(set1, c.set1) << c.what;
    EXPECT_EQ(fullRange, c.fullRange) << c.what;
  }
}

TEST(AVCCBox, RewriteOfABaselineSPSWithoutVUIAddsOnlyTheSignalType) {
  const ByteArray pps1 = pack("11001110");
  const ByteArray pps2 = pack("1110111000110000");
  const ByteArray rest = pack("11111101 11111000");
  const MP4::AVCC box(h264bits::record(pack(kBaselineNoVUI), {pps1, pps2}, 0xFF, rest));
  ByteArray out;
  bool oldFullRange = true;
  bool oldSet1 = true;
  ASSERT_TRUE(box.assign_fullRange_and_constrained_set1_flag(out, true, oldFullRange, oldSet1));
  EXPECT_FALSE(oldFullRange);
  EXPECT_FALSE(oldSet1);
  // Three things change: set1 becomes 1, the VUI flag becomes 1, and a VUI with format 5 and full
  // range is added. The SPS grows by 14 bits, from 70 to 84, so it takes 11 bytes instead of 9,
  // and its length field in the record changes with it.
  const ByteArray expectedSPS = pack(head(66, 1, 30) + body() + "1" + signalOnlyVUI(5, 1) + "1");
  const ByteArray expected = withLevelOf(h264bits::record(expectedSPS, {pps1, pps2}, 0xFF, rest), box.payload());
  EXPECT_EQ(vec(out), vec(expected));
  // The rewritten record can be longer than the payload it came from, so it cannot be assumed to
  // fit in the same place.
  EXPECT_GT(out.size(), box.payload().size());
}

TEST(AVCCBox, RewriteKeepsEveryOtherField) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    bool fullRange;
    bool oldFullRange;
    bool oldSet1;
  };
  const std::string hi = high10();
  // high10() without its head, its VUI flag (0) and its stop bit: the high-profile part and the body.
  const std::string highBody = hi.substr(head(100, 0, 51).size(), hi.size() - head(100, 0, 51).size() - 2);
  // The "every VUI field" case asks for values the SPS already has, so its expected bits equal the
  // input and the rewrite must be an exact round trip. Cutting at head(77, 1).size() works because
  // a head has the same length for any profile, flag and level.
  const std::vector<Case> cases = {
      // The high-profile part (10-bit luma, scaling lists) re-encodes as it was.
      {"high 10-bit", hi, head(100, 1, 51) + highBody + "1" + signalOnlyVUI(5, 1) + "1", true, false, false},
      // A video format other than 0 stays; full range can also be switched off.
      {"format 2, full range off", head(77, 1) + body() + "1" + signalOnlyVUI(2, 1) + "1",
       head(77, 1) + body() + "1" + signalOnlyVUI(2, 0) + "1", false, true, true},
      {"every VUI field", interlacedPocType1(), head(77, 1) + interlacedPocType1().substr(head(77, 1).size()), false, false, true},
  };
  for (const Case& c : cases) {
    const MP4::AVCC box(h264bits::record(pack(c.before), {pack("11001110")}));
    ByteArray out;
    // Preset to the wrong values, so the old flags must really be reported.
    bool oldFullRange = !c.oldFullRange;
    bool oldSet1 = !c.oldSet1;
    ASSERT_TRUE(box.assign_fullRange_and_constrained_set1_flag(out, c.fullRange, oldFullRange, oldSet1)) << c.what;
    EXPECT_EQ(oldFullRange, c.oldFullRange) << c.what;
    EXPECT_EQ(oldSet1, c.oldSet1) << c.what;
    EXPECT_EQ(vec(out), vec(withLevelOf(h264bits::record(pack(c.after), {pack("11001110")}), box.payload()))) << c.what;
  }
  // The rewritten high-profile SPS still says 10-bit luma and 8-bit chroma.
  const MP4::AVCC box(h264bits::record(pack(hi), {pack("11001110")}));
  ByteArray out;
  bool a = false, b = false;
  ASSERT_TRUE(box.assign_fullRange_and_constrained_set1_flag(out, true, a, b));
  GolombBitStream s;
  s.attach(out);
  AVCC record;
  record.parse(s);
  // Reads the output back with the parser, so the check also covers the set's length field in the
  // rewritten record.
  const SPS sps = parseSPS(record.sequenceParameterSets.sets.front().bytes);
  EXPECT_EQ(sps.high_profile.bit_depth_luma_minus8, 2u);
  EXPECT_EQ(sps.high_profile.bit_depth_chroma_minus8, 0u);
  EXPECT_EQ(sps.vui.video_full_range_flag, 1u);
}

// An SPS whose stored bytes hold an emulation-prevention byte (here inside num_units_in_tick = 1): the
// byte is no part of the syntax, and the rewritten SPS, whose bits moved, carries it where it is needed.
TEST(AVCCBox, EmulationPreventionBytesAreKeptCorrect) {
  // The 32-bit value 1 starts with 31 zero bits, which hold at least three whole zero bytes at any
  // bit alignment. Such a run cannot stand in a stored NAL unit, so an emulation-prevention byte
  // has to be inserted.
  auto vuiWithTiming = [](uint32_t fullRange) {
    return "0" + std::string("0") + "1" + u(5, 3) + u(fullRange, 1) + "0" + "0" + "1" + u(1, 32) + u(60, 32) + "1" +
           "0" + "0" + "0" + "0";
  };
  const ByteArray rbsp = pack(head(77, 0) + body() + "1" + vuiWithTiming(0) + "1");
  const ByteArray stored = insertEmulationPrevention(rbsp);
  // Makes sure that the input really contains an inserted byte; without one the rest of the test
  // would prove nothing.
  ASSERT_GT(stored.size(), rbsp.size());
  EXPECT_EQ(vec(removeEmulationPrevention(stored)), vec(rbsp));

  const MP4::AVCC box(h264bits::record(stored, {pack("11001110")}));
  uint32_t profile = 0;
  bool set1 = true, fullRange = true;
  ASSERT_TRUE(box.get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange));
  EXPECT_EQ(profile, 77u);
  EXPECT_FALSE(fullRange);

  ByteArray out;
  bool oldFullRange = true, oldSet1 = true;
  ASSERT_TRUE(box.assign_fullRange_and_constrained_set1_flag(out, true, oldFullRange, oldSet1));
  // The insertion is done afresh on the changed bits, since where the extra bytes belong depends
  // on the final byte values.
  const ByteArray expectedSPS = insertEmulationPrevention(pack(head(77, 1) + body() + "1" + vuiWithTiming(1) + "1"));
  EXPECT_EQ(vec(out), vec(withLevelOf(h264bits::record(expectedSPS, {pack("11001110")}), box.payload())));
}

TEST(AVCCBox, HostileRecordsFailWithTheirMessage) {
  const ByteArray baseline = pack(kBaselineNoVUI);
  auto raw = [](std::initializer_list<uint8_t> b) { return ByteArray(std::data(b), b.size()); };
  // The SPS length field says 0x4000, 16384 bytes, with two bytes behind it.
  ByteArray pastTheRecord = raw({1, 66, 0xC0, 30, 0xFF, 0xE1, 0x40, 0x00, 0x67, 0x42});
  // The low five bits of 0xE0 give a count of zero sets, followed by one valid picture parameter
  // set. The record itself parses, so the failure comes from the SPS step.
  ByteArray noSPS = raw({1, 66, 0xC0, 30, 0xFF, 0xE0, 1, 0, 1, 0xCE});
  ByteArray longGolomb = h264bits::record(pack(u(0x67, 8) + u(66, 8) + "10000000" + u(30, 8) + std::string(40, '0') + "1"), {});
  // Aspect code 255 promises two 16-bit numbers, but the data ends a few bits into the first.
  ByteArray vuiCutShort = h264bits::record(pack(head(66, 0) + body() + "1" + "1" + u(255, 8) + u(4, 5)), {});
  // ue(65534) claims 65535 CPBs with data for barely one, so the parse has to stop when the bits
  // run out.
  ByteArray manyCPBs = h264bits::record(pack(head(66, 0) + body() + "1" + "00000" + "1" + ue(65534) + "00000000" + ue(3)), {});
  // The same for order-count type 1: 65534 offsets are announced and one is supplied.
  ByteArray manyRefOffsets = h264bits::record(pack(head(66, 0) + ue(0) + ue(1) + "0" + ue(0) + ue(0) + ue(65534) + ue(1)), {});
  ByteArray cutPPS = h264bits::record(baseline, {});
  // The index skips six fixed bytes, the two-byte SPS length and the SPS itself, which leads to
  // the picture parameter set count, the last byte of the record.
  cutPPS[8 + baseline.size()] = 3;  // three picture parameter sets, none there
  struct Case {
    const char* what;
    ByteArray payload;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty record", {}, "avcc.parse() failed: no more data\n"},
      {"header only", raw({1, 66, 0xC0, 30}), "avcc.parse() failed: no more data\n"},
      {"SPS length past the record", pastTheRecord, "avcc.parse() failed: no more data\n"},
      {"picture parameter sets missing", cutPPS, "avcc.parse() failed: no more data\n"},
      {"no SPS", noSPS, "avcc.sps_parse() failed: no sequence parameter set\n"},
      {"Golomb code of 40 zero bits", longGolomb, "avcc.sps_parse() failed: too log golomb sream\n"},
      {"VUI cut short", vuiCutShort, "avcc.sps_parse() failed: no more data\n"},
      {"65535 CPBs claimed", manyCPBs, "avcc.sps_parse() failed: no more data\n"},
      {"65534 reference offsets claimed", manyRefOffsets, "avcc.sps_parse() failed: no more data\n"},
  };
  for (const Case& c : cases) {
    const MP4::AVCC box(c.payload);
    uint32_t profile = 0;
    bool set1 = false, fullRange = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(box.get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange)) << c.what;
    // The prefix names the stage that failed: avcc.parse() for the record's own structure,
    // avcc.sps_parse() for the SPS inside it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.what;

    // Starts with bytes in it so that the last check shows a failed rewrite empties the output,
    // leaving no old data that could be taken for a result.
    ByteArray out = raw({1, 2, 3});
    bool oldFullRange = false, oldSet1 = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(box.assign_fullRange_and_constrained_set1_flag(out, true, oldFullRange, oldSet1)) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}
