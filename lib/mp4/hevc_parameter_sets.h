// The HEVC decoder configuration record (the payload of an "hvcC" box) and the first part of an HEVC
// sequence parameter set (7.3.2.2 of H.265, up to the coding-block sizes): what tells the decoded
// picture's size, chroma format and bit depth without a decoder. Bad bytes throw constant narrow texts,
// as the H.264 parameter-set code does.
#pragma once

#include <cstdint>
#include <vector>

#include "mp4/byte_array.h"

namespace HEVC {

enum NalType : uint8_t {
  kBlaWithLeadingPictures = 16,  // first IRAP type
  kCleanRandomAccess = 21,       // last IRAP type
  kVideoParameterSet = 32,
  kSequenceParameterSet = 33,
  kPictureParameterSet = 34,
};

// The type of a NAL unit from its two-byte header.
inline uint8_t nalTypeOf(uint8_t firstHeaderByte) { return static_cast<uint8_t>((firstHeaderByte >> 1) & 0x3F); }

struct NalUnit {
  uint8_t type = 0;
  ByteArray bytes;  // as stored: header included, emulation prevention kept
};

struct DecoderConfiguration {
  uint8_t configurationVersion = 0;
  uint8_t lengthSizeMinusOne = 0;
  std::vector<NalUnit> units;  // every NAL unit of every array, in order
};

// Throws when a count or length runs past the record.
DecoderConfiguration parseDecoderConfiguration(const ByteArray& payload);

struct SequenceParameterSet {
  uint8_t nal_unit_type = 0;
  uint8_t nuh_layer_id = 0;
  uint8_t sps_video_parameter_set_id = 0;
  uint8_t sps_max_sub_layers_minus1 = 0;
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint8_t general_level_idc = 0;
  uint32_t sps_seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;

  // Conformance-window offsets count in chroma samples: luma samples per offset unit.
  uint32_t subWidthC() const;
  uint32_t subHeightC() const;
  // The picture inside the conformance window; 0 when the window is not inside the coded picture.
  uint64_t croppedWidth() const;
  uint64_t croppedHeight() const;
};

// nal: the NAL unit as stored (two-byte header, emulation-prevention bytes in place). Throws on a unit
// that is not an SPS or ends before the coding-block sizes.
SequenceParameterSet parseSequenceParameterSet(const ByteArray& nal);

// The ids a picture parameter set (pps_pic_parameter_set_id, pps_seq_parameter_set_id) and a video
// parameter set (vps_video_parameter_set_id) begin with. Throw on short or wrong units.
struct PictureParameterSetIds {
  uint32_t pps_pic_parameter_set_id = 0;
  uint32_t pps_seq_parameter_set_id = 0;
};
PictureParameterSetIds parsePictureParameterSetIds(const ByteArray& nal);
uint8_t parseVideoParameterSetId(const ByteArray& nal);

}  // namespace HEVC
