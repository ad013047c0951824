// The HEVC parameter sets read without a decoder: the sequence parameter set up to the coding-block
// sizes (picture size, conformance window, chroma format, bit depths), the ids that tie picture and
// video parameter sets to it, and the hvcC record; cut-off and garbage units throw, never read past.
#include <gtest/gtest.h>

#include <string>

#include "h264_bits.h"
#include "mp4/avcc_record.h"
#include "mp4/hevc_parameter_sets.h"

using h264bits::pack;
using h264bits::u;
using h264bits::ue;

namespace {

// Values spsUnit() writes into a unit and the tests expect back from the parser. The defaults are
// a valid 4:2:0 picture of 1920x1088, so a test sets only what it varies. Window offsets count
// chroma units: bottom = 4 removes 8 luma rows, which leaves 1080.
struct SpsFields {
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t profile = 1;
  uint32_t chroma = 1;
  uint32_t width = 1920;
  uint32_t height = 1088;
  bool window = true;
  uint32_t left = 0, right = 0, top = 0, bottom = 4;
  uint32_t depthLuma = 0, depthChroma = 0;
  bool orderingEachLayer = false;
  uint32_t minBlockMinus3 = 0;
};

// profile_tier_level with every sub-layer's profile and level present, so that its skipping is tested.
std::string profileTierLevel(const SpsFields& f) {
  // The general part takes 96 bits: 8 for space, tier and profile, 32 compatibility flags, 48
  // further flag bits and the level, 120. The level comes last, so a parser that skips a wrong
  // number of bits before it reads something else.
  std::string bits = u(0, 2) + u(0, 1) + u(f.profile, 5) + u(0x60000000, 32) + u(0xB, 4) + u(0, 32) + u(0, 11) +
                     u(0, 1) + u(120, 8);
  // Two presence bits per sub-layer, profile then level; both set means that a 96-bit block
  // follows for it below.
  for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i) bits += "11";
  // Once there is any sub-layer, the presence bits are padded to eight pairs. With
  // maxSubLayersMinus1 = 2 that is two "11" and six "00", 16 bits in all; with 0 nothing is
  // written.
  if (f.maxSubLayersMinus1 > 0) {
    for (uint32_t i = f.maxSubLayersMinus1; i < 8; ++i) bits += "00";
  }
  // 88 bits of profile data and 8 of level per sub-layer. The values differ from the general ones
  // (level 90, not 120), so a parser that took them for the general fields would fail the test.
  for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i) bits += u(0x21, 8) + u(0xFFFFFFFF, 32) + u(0, 32) + u(0, 16) + u(90, 8);
  return bits;
}

// The stored unit: two header bytes, the syntax, the stop bit; emulation prevention where needed.
ByteArray spsUnit(const SpsFields& f) {
  std::string bits = u(0, 1) + u(33, 6) + u(0, 6) + u(1, 3);
  bits += u(0, 4) + u(f.maxSubLayersMinus1, 3) + u(1, 1) + profileTierLevel(f);
  bits += ue(0) + ue(f.chroma);
  // The separate colour plane flag exists only for chroma format 3; writing it for the others
  // would shift every later field by one bit.
  if (f.chroma == 3) bits += "0";
  bits += ue(f.width) + ue(f.height) + (f.window ? "1" : "0");
  if (f.window) bits += ue(f.left) + ue(f.right) + ue(f.top) + ue(f.bottom);
  bits += ue(f.depthLuma) + ue(f.depthChroma) + ue(4) + (f.orderingEachLayer ? "1" : "0");
  // Without the flag a single triple is written, for the highest sub-layer; with it one for each,
  // so maxSubLayersMinus1 = 2 gives three.
  for (uint32_t i = f.orderingEachLayer ? 0 : f.maxSubLayersMinus1; i <= f.maxSubLayersMinus1; ++i)
    bits += ue(4) + ue(2) + ue(0);
  bits += ue(f.minBlockMinus3) + ue(1) + "1";
  // The long zero runs in the profile part would otherwise form byte patterns that are reserved in
  // a stored unit, so the parser has to drop the inserted bytes again.
  return insertEmulationPrevention(pack(bits));
}

// The first size bytes of the unit; size must not exceed its length.
ByteArray cut(const ByteArray& bytes, uint64_t size) { return ByteArray(bytes.data(), size); }

TEST(HevcSequenceParameterSet, PictureSizeChromaAndDepth) {
  struct Case {
    const char* name;
    SpsFields fields;
    uint64_t width, height;
    uint32_t subWidth, subHeight;
  };
  SpsFields hd;
  SpsFields subLayers = hd;
  subLayers.maxSubLayersMinus1 = 2;
  subLayers.orderingEachLayer = true;
  // In 4:2:2 only columns are halved: right = 3 removes 6 columns (1920 to 1914), while bottom = 3
  // removes 3 rows (1088 to 1085).
  SpsFields tenBit422;
  tenBit422.profile = 4;
  tenBit422.chroma = 2;
  tenBit422.depthLuma = tenBit422.depthChroma = 2;
  tenBit422.right = 3;
  tenBit422.bottom = 3;
  // Covers both optional parts the other way round: the extra colour plane bit is present and the
  // four window offsets are absent. The non-zero block size at the end shows that the parser
  // stayed in step.
  SpsFields full444;
  full444.chroma = 3;
  full444.window = false;
  full444.width = 3840;
  full444.height = 1920;
  full444.minBlockMinus3 = 1;
  const Case cases[] = {
      {"4:2:0, window of 4 chroma rows", hd, 1920, 1080, 2, 2},
      {"three sub-layers with profiles and levels", subLayers, 1920, 1080, 2, 2},
      {"4:2:2 10 bit, window right and bottom", tenBit422, 1914, 1085, 2, 1},
      {"4:4:4 without window", full444, 3840, 1920, 1, 1},
  };
  for (const Case& c : cases) {
    const HEVC::SequenceParameterSet sps = HEVC::parseSequenceParameterSet(spsUnit(c.fields));
    EXPECT_EQ(sps.nal_unit_type, 33) << c.name;
    EXPECT_EQ(sps.general_profile_idc, c.fields.profile) << c.name;
    EXPECT_EQ(sps.general_level_idc, 120) << c.name;
    EXPECT_EQ(sps.sps_max_sub_layers_minus1, c.fields.maxSubLayersMinus1) << c.name;
    EXPECT_EQ(sps.chroma_format_idc, c.fields.chroma) << c.name;
    EXPECT_EQ(sps.pic_width_in_luma_samples, c.fields.width) << c.name;
    EXPECT_EQ(sps.pic_height_in_luma_samples, c.fields.height) << c.name;
    EXPECT_EQ(sps.bit_depth_luma_minus8, c.fields.depthLuma) << c.name;
    EXPECT_EQ(sps.bit_depth_chroma_minus8, c.fields.depthChroma) << c.name;
    EXPECT_EQ(sps.log2_min_luma_coding_block_size_minus3, c.fields.minBlockMinus3) << c.name;
    EXPECT_EQ(sps.log2_diff_max_min_luma_coding_block_size, 1u) << c.name;
    EXPECT_EQ(sps.subWidthC(), c.subWidth) << c.name;
    EXPECT_EQ(sps.subHeightC(), c.subHeight) << c.name;
    EXPECT_EQ(sps.croppedWidth(), c.width) << c.name;
    EXPECT_EQ(sps.croppedHeight(), c.height) << c.name;
  }
}

TEST(HevcSequenceParameterSet, WindowThatLeavesNothingGivesZero) {
  SpsFields f;
  f.width = 64;
  f.height = 64;
  f.right = 32;  // 64 luma columns in 4:2:0
  // 80 luma rows, more than the 64 there are: an unsigned subtraction would wrap to a huge height
  // instead of giving 0. The width covers the exact case, 64 - 64.
  f.bottom = 40;
  const HEVC::SequenceParameterSet sps = HEVC::parseSequenceParameterSet(spsUnit(f));
  EXPECT_EQ(sps.croppedWidth(), 0u);
  EXPECT_EQ(sps.croppedHeight(), 0u);
}

TEST(HevcSequenceParameterSet, CutOffAndGarbageUnitsThrow) {
  SpsFields f;
  f.maxSubLayersMinus1 = 3;
  const ByteArray whole = spsUnit(f);
  // The uncut unit has to parse, or the throws below would prove nothing about the cuts.
  ASSERT_NO_THROW(HEVC::parseSequenceParameterSet(whole));
  // Every cut before the coding-block sizes (the last two code words and the stop bit share the last byte).
  for (uint64_t size = 0; size + 1 < whole.size(); ++size) {
    EXPECT_THROW(HEVC::parseSequenceParameterSet(cut(whole, size)), const char*) << size;
  }
  // The header is a valid one of type 33, so the failure must come from the body: after the
  // fixed-length fields, the first Exp-Golomb code finds no 1 bit to end its run of zeros.
  ByteArray zeros;
  zeros.append8(0x42);
  zeros.append8(0x01);
  for (int i = 0; i < 40; ++i) zeros.append8(0);
  EXPECT_THROW(HEVC::parseSequenceParameterSet(zeros), const char*);

  ByteArray notSps = whole;
  notSps[0] = 0x44;  // a picture parameter set's header
  EXPECT_THROW(HEVC::parseSequenceParameterSet(notSps), const char*);
  ByteArray forbidden = whole;
  // Sets just the forbidden top bit; the type bits still say 33, so the type check alone would not
  // catch it.
  forbidden[0] |= 0x80;
  EXPECT_THROW(HEVC::parseSequenceParameterSet(forbidden), const char*);
  // Chroma formats run from 0 to 3, so 4 is the first invalid one.
  SpsFields badChroma;
  badChroma.chroma = 4;
  EXPECT_THROW(HEVC::parseSequenceParameterSet(spsUnit(badChroma)), const char*);
}

TEST(HevcParameterSetIds, PictureAndVideoParameterSets) {
  // The two ids differ so that reading them in the wrong order shows.
  const ByteArray pps = pack(u(0, 1) + u(34, 6) + u(0, 6) + u(1, 3) + ue(5) + ue(3) + "1");
  const HEVC::PictureParameterSetIds ids = HEVC::parsePictureParameterSetIds(pps);
  EXPECT_EQ(ids.pps_pic_parameter_set_id, 5u);
  EXPECT_EQ(ids.pps_seq_parameter_set_id, 3u);
  // 64 is one past the largest picture parameter set id, 63.
  EXPECT_THROW(HEVC::parsePictureParameterSetIds(pack(u(0, 1) + u(34, 6) + u(0, 6) + u(1, 3) + ue(64) + ue(0))),
               const char*);
  // Two bytes leave just the unit header, with no id behind it.
  EXPECT_THROW(HEVC::parsePictureParameterSetIds(cut(pps, 2)), const char*);

  const ByteArray vps = pack(u(0, 1) + u(32, 6) + u(0, 6) + u(1, 3) + u(7, 4) + u(0xFFF, 12));
  EXPECT_EQ(HEVC::parseVideoParameterSetId(vps), 7);
  EXPECT_THROW(HEVC::parseVideoParameterSetId(cut(vps, 2)), const char*);
  EXPECT_THROW(HEVC::parseVideoParameterSetId(pps), const char*);
}

// Builds an hvcC record: 23 fixed bytes, the last being the array count, then for each array a
// type byte, a 16-bit unit count and the units, each behind a 16-bit length. The low two bits of
// lengthByte are the length size minus one, so 0xF3 gives 3.
ByteArray hvcc(const std::vector<std::pair<uint8_t, std::vector<ByteArray>>>& arrays, uint8_t lengthByte = 0xF3) {
  ByteArray r;
  r.append8(1);
  for (int i = 1; i < 21; ++i) r.append8(0);
  r.append8(lengthByte);
  r.append8(static_cast<uint8_t>(arrays.size()));
  for (const auto& [type, units] : arrays) {
    // The top bit marks the array as complete; the parser must mask it off to get the type.
    r.append8(static_cast<uint8_t>(0x80 | type));
    r.append16(static_cast<uint16_t>(units.size()));
    for (const ByteArray& unit : units) {
      r.append16(static_cast<uint16_t>(unit.size()));
      r.append(unit);
    }
  }
  return r;
}

TEST(HevcDecoderConfiguration, UnitsInOrderAndCutOffRecords) {
  const ByteArray a = pack(u(0xAABB, 16));
  const ByteArray b = pack(u(0xCCDDEE, 24));
  // Units come out as one flat list in record order: a (32), a (33), b (33). The empty array adds
  // no unit.
  const ByteArray record = hvcc({{32, {a}}, {33, {a, b}}, {34, {}}});
  const HEVC::DecoderConfiguration config = HEVC::parseDecoderConfiguration(record);
  EXPECT_EQ(config.configurationVersion, 1);
  EXPECT_EQ(config.lengthSizeMinusOne, 3);
  ASSERT_EQ(config.units.size(), 3u);
  EXPECT_EQ(config.units[0].type, 32);
  EXPECT_EQ(config.units[2].type, 33);
  EXPECT_EQ(config.units[2].bytes.view(), b.view());
  // Every shorter prefix must throw, even one that loses only the empty last array, because the
  // array count still promises three.
  for (uint64_t size = 0; size < record.size(); ++size) {
    EXPECT_THROW(HEVC::parseDecoderConfiguration(cut(record, size)), const char*) << size;
  }
  // A unit that claims more than the record holds.
  ByteArray longClaim = hvcc({{33, {a}}});
  // Low byte of the first unit's length: the array starts at byte 23 with its type, the count is
  // in 24 and 25, the length in 26 and 27. The unit now claims 255 bytes where 2 follow.
  longClaim[27] = 0xFF;
  EXPECT_THROW(HEVC::parseDecoderConfiguration(longClaim), const char*);
}

}  // namespace
