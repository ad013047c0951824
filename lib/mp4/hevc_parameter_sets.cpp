/*
 * Decodes HEVC configuration data in two layers. The record parser walks bytes and cuts out the
 * stored NAL units; the parameter-set parsers each take one such unit, have rbspOf check and
 * unescape it, then read its fields strictly in stream order. Values nobody keeps are still read,
 * since each later field is found only by the bits consumed before it. Errors are thrown as string
 * literals, so a caller catches const char*.
 */
#include "mp4/hevc_parameter_sets.h"

#include "mp4/avcc_record.h"
#include "mp4/bit_stream.h"

namespace HEVC {

namespace {

// Sub-layers are counted in three bits, so there are at most seven below the top one.
constexpr uint32_t kMaxSubLayers = 7;
// Ids beyond these are not valid (7.4.3.2.1, 7.4.3.3.1); a larger code means garbage.
constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;

// The reader of an RBSP: the stored unit without its emulation-prevention bytes, past the header.
GolombBitStream rbspOf(const ByteArray& nal, uint8_t expectedType) {
  // This check comes first because the header bytes are indexed below, and
  // parseSequenceParameterSet reads nal[1] relying on it.
  if (nal.size() < 2) throw "NAL unit too short";
  if ((nal[0] & 0x80) != 0) throw "forbidden_zero_bit set";
  // The type sits in bits 1 to 6 of the first byte: 0x42 gives 33, a sequence parameter set.
  if (nalTypeOf(nal[0]) != expectedType) throw "unexpected NAL unit type";
  GolombBitStream stream;
  stream.attach(removeEmulationPrevention(nal));
  // Steps over the two header bytes, so callers start at the first payload bit.
  stream.read_bits(16);
  return stream;
}

// The presence flags of all sub-layers come before their data, so they are collected first. The
// arrays hold seven entries; the caller must have bounded maxSubLayersMinus1.
void skipProfileTierLevel(GolombBitStream& stream, uint32_t maxSubLayersMinus1) {
  bool profilePresent[kMaxSubLayers] = {};
  bool levelPresent[kMaxSubLayers] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = stream.read_bits(1) != 0;
    levelPresent[i] = stream.read_bits(1) != 0;
  }
  if (maxSubLayersMinus1 > 0) {
    // Pads the flag pairs to eight: with maxSubLayersMinus1 = 2, two pairs were read and six are
    // skipped, 16 bits in total. With 0 there is no padding at all.
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) stream.read_bits(2);
  }
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) {
      // profile space, tier, profile, 32 compatibility flags, 4 source flags, 43 + 1 reserved/flag bits
      stream.read_bits(8);
      stream.read_bits(32);
      stream.read_bits(32);
      stream.read_bits(16);
    }
    if (levelPresent[i]) stream.read_bits(8);
  }
}

}  // namespace

DecoderConfiguration parseDecoderConfiguration(const ByteArray& payload) {
  // 22 bytes of general profile, level and format fields, then the number of arrays.
  constexpr uint64_t kFixedPart = 23;
  if (payload.size() < kFixedPart) throw "hvcC record too short";
  DecoderConfiguration record;
  record.configurationVersion = payload[0];
  record.lengthSizeMinusOne = payload[21] & 0x03;
  const uint32_t arrays = payload[22];
  // at never passes payload.size(): each advance follows a check of the bytes left, so the
  // unsigned subtractions below cannot wrap.
  uint64_t at = kFixedPart;
  for (uint32_t a = 0; a < arrays; ++a) {
    if (payload.size() - at < 3) throw "hvcC array header past the record";
    const uint8_t type = payload[at] & 0x3F;
    const uint32_t count = (uint32_t{payload[at + 1]} << 8) | payload[at + 2];
    at += 3;
    for (uint32_t n = 0; n < count; ++n) {
      if (payload.size() - at < 2) throw "hvcC NAL unit length past the record";
      const uint32_t length = (uint32_t{payload[at]} << 8) | payload[at + 1];
      at += 2;
      if (payload.size() - at < length) throw "hvcC NAL unit past the record";
      // The type is the one the array header declares, not the unit's own. A length of 0 passes
      // here and gives an empty unit, which rbspOf would reject as too short.
      record.units.push_back({type, ByteArray(payload.data() + at, length)});
      at += length;
    }
  }
  return record;
}

// 2 for 4:2:0 and 4:2:2, whose chroma is halved horizontally; 1 for monochrome, 4:4:4 and
// separately coded planes.
uint32_t SequenceParameterSet::subWidthC() const {
  return separate_colour_plane_flag == 0 && (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
}

// Only 4:2:0 halves chroma vertically, so 4:2:2 gives 1 here but 2 in subWidthC.
uint32_t SequenceParameterSet::subHeightC() const {
  return separate_colour_plane_flag == 0 && chroma_format_idc == 1 ? 2 : 1;
}

uint64_t SequenceParameterSet::croppedWidth() const {
  // Widened to 64 bits before adding, so two huge offsets from a bad stream cannot wrap into a
  // small, plausible crop.
  const uint64_t crop = (uint64_t{conf_win_left_offset} + conf_win_right_offset) * subWidthC();
  return crop < pic_width_in_luma_samples ? pic_width_in_luma_samples - crop : 0;
}

uint64_t SequenceParameterSet::croppedHeight() const {
  // For example, 1088 coded rows in 4:2:0 with a bottom offset of 4 lose 4 * 2 = 8 rows, leaving
  // 1080.
  const uint64_t crop = (uint64_t{conf_win_top_offset} + conf_win_bottom_offset) * subHeightC();
  return crop < pic_height_in_luma_samples ? pic_height_in_luma_samples - crop : 0;
}

SequenceParameterSet parseSequenceParameterSet(const ByteArray& nal) {
  GolombBitStream stream = rbspOf(nal, kSequenceParameterSet);
  SequenceParameterSet sps;
  sps.nal_unit_type = nalTypeOf(nal[0]);
  // The six-bit layer id straddles the header bytes: the low bit of the first is its top bit, the
  // high five bits of the second the rest. 0x43 0x09 gives 32 + 1 = 33.
  sps.nuh_layer_id = static_cast<uint8_t>(((nal[0] & 1) << 5) | (nal[1] >> 3));
  sps.sps_video_parameter_set_id = static_cast<uint8_t>(stream.read_bits(4));
  sps.sps_max_sub_layers_minus1 = static_cast<uint8_t>(stream.read_bits(3));
  // Must precede skipProfileTierLevel, whose arrays are indexed up to this value. Three bits can
  // hold 7; 6 is the largest accepted.
  if (sps.sps_max_sub_layers_minus1 >= kMaxSubLayers) throw "sps_max_sub_layers_minus1 out of range";
  stream.read_bits(1);  // sps_temporal_id_nesting_flag
  sps.general_profile_space = static_cast<uint8_t>(stream.read_bits(2));
  sps.general_tier_flag = static_cast<uint8_t>(stream.read_bits(1));
  sps.general_profile_idc = static_cast<uint8_t>(stream.read_bits(5));
  sps.general_profile_compatibility_flags = stream.read_bits(32);
  stream.read_bits(32);  // four source flags and 28 of the 44 constraint/reserved bits
  stream.read_bits(16);  // the other 16
  sps.general_level_idc = static_cast<uint8_t>(stream.read_bits(8));
  skipProfileTierLevel(stream, sps.sps_max_sub_layers_minus1);
  sps.sps_seq_parameter_set_id = stream.read_golomb();
  if (sps.sps_seq_parameter_set_id > kMaxSpsId) throw "sps_seq_parameter_set_id out of range";
  sps.chroma_format_idc = stream.read_golomb();
  if (sps.chroma_format_idc > 3) throw "chroma_format_idc out of range";
  // The flag is in the stream for 4:4:4 only; reading it for another format would shift the fields
  // after it by one bit. Otherwise it keeps its default 0.
  if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = static_cast<uint8_t>(stream.read_bits(1));
  sps.pic_width_in_luma_samples = stream.read_golomb();
  sps.pic_height_in_luma_samples = stream.read_golomb();
  sps.conformance_window_flag = static_cast<uint8_t>(stream.read_bits(1));
  if (sps.conformance_window_flag != 0) {
    sps.conf_win_left_offset = stream.read_golomb();
    sps.conf_win_right_offset = stream.read_golomb();
    sps.conf_win_top_offset = stream.read_golomb();
    sps.conf_win_bottom_offset = stream.read_golomb();
  }
  // Stored as read, without a range check, like the picture size and the block sizes below; a
  // caller that computes with them must bound them itself.
  sps.bit_depth_luma_minus8 = stream.read_golomb();
  sps.bit_depth_chroma_minus8 = stream.read_golomb();
  sps.log2_max_pic_order_cnt_lsb_minus4 = stream.read_golomb();
  const bool orderingForEachSubLayer = stream.read_bits(1) != 0;
  // Without the flag just one set of three values is present, for the top sub-layer. With
  // sps_max_sub_layers_minus1 = 2 the loop runs once, or three times when the flag is set.
  const uint32_t firstOrdered = orderingForEachSubLayer ? 0 : sps.sps_max_sub_layers_minus1;
  for (uint32_t i = firstOrdered; i <= sps.sps_max_sub_layers_minus1; ++i) {
    stream.read_golomb();  // sps_max_dec_pic_buffering_minus1
    stream.read_golomb();  // sps_max_num_reorder_pics
    stream.read_golomb();  // sps_max_latency_increase_plus1
  }
  sps.log2_min_luma_coding_block_size_minus3 = stream.read_golomb();
  sps.log2_diff_max_min_luma_coding_block_size = stream.read_golomb();
  return sps;
}

PictureParameterSetIds parsePictureParameterSetIds(const ByteArray& nal) {
  GolombBitStream stream = rbspOf(nal, kPictureParameterSet);
  PictureParameterSetIds ids;
  ids.pps_pic_parameter_set_id = stream.read_golomb();
  ids.pps_seq_parameter_set_id = stream.read_golomb();
  // Both ids are Exp-Golomb codes that can hold far larger numbers, so they are bounded before a
  // caller can use them as an index.
  if (ids.pps_pic_parameter_set_id > kMaxPpsId || ids.pps_seq_parameter_set_id > kMaxSpsId)
    throw "picture parameter set id out of range";
  return ids;
}

uint8_t parseVideoParameterSetId(const ByteArray& nal) {
  GolombBitStream stream = rbspOf(nal, kVideoParameterSet);
  // Four bits hold at most 15, so this id needs no range check.
  return static_cast<uint8_t>(stream.read_bits(4));
}

}  // namespace HEVC
