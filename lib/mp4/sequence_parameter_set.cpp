/*
 * Turns an H.264 sequence parameter set into editable fields and back into bytes. parseStored
 * strips the emulation prevention bytes and hands the bits to SPS::parse, which descends into the
 * high-profile, scaling, VUI and HRD parts as the flags it reads call for; storedBytes runs the
 * matching to_s chain and puts the prevention bytes back. The format has no field markers, so each
 * parse and its to_s must keep the same order and the same conditions: one field out of step
 * shifts everything after it. The conditions in to_s look at the current field values, so an edit
 * that switches a part on must also fill in that part.
 */
#include "mp4/sequence_parameter_set.h"

#include "mp4/avcc_record.h"

namespace {

// (lastScale + delta_scale + 256) % 256, also for deltas outside the range a valid stream uses.
int32_t nextScaleOf(int32_t lastScale, int32_t delta) {
  // The sum is 64-bit because delta can be any 32-bit value. The remainder takes the sign of the
  // sum in C++, hence the second + 256: last scale 8 with delta -300 gives -36, then 220.
  const int64_t sum = int64_t{lastScale} + delta + 256;
  return static_cast<int32_t>(((sum % 256) + 256) % 256);
}

}  // namespace

// Stores the deltas as coded, not the scales they produce. A next scale of 0 ends the coded part,
// so delta_scale may be shorter than size_: deltas 8 and -16 take the scale from 8 to 16 and then
// to 0, and the remaining rounds read nothing.
void ScalingList::parse(GolombBitStream& stream) {
  delta_scale.clear();
  int32_t lastScale = 8;
  int32_t nextScale = 8;
  for (uint32_t j = 0; j < size_; ++j) {
    if (nextScale != 0) {
      const int32_t delta = stream.read_golombs();
      delta_scale.push_back(delta);
      nextScale = nextScaleOf(lastScale, delta);
    }
    // Zero is an end mark and not a scale, so it is not carried into lastScale.
    if (nextScale != 0) lastScale = nextScale;
  }
}

void ScalingList::to_s(GolombBitStream& stream) const {
  // The same walk as parse, so exactly the stored deltas are written.
  int32_t lastScale = 8;
  int32_t nextScale = 8;
  size_t k = 0;
  // The check on k stops the walk when the list holds fewer deltas than the scales call for,
  // instead of reading past its end.
  for (uint32_t j = 0; j < size_ && k < delta_scale.size(); ++j) {
    if (nextScale != 0) {
      const int32_t delta = delta_scale[k++];
      stream.write_golombs(delta);
      nextScale = nextScaleOf(lastScale, delta);
    }
    if (nextScale != 0) lastScale = nextScale;
  }
}

void ScalingMatrix::clear() {
  seq_scaling_list_present_flag.clear();
  lists.clear();
}

void ScalingMatrix::parse(GolombBitStream& stream, uint32_t chroma_format_idc) {
  clear();
  // There are six 4x4 lists, followed by two 8x8 lists, or by six when chroma_format_idc is 3
  // (4:4:4).
  const uint32_t count = chroma_format_idc != 3 ? 8 : 12;
  for (uint32_t i = 0; i < count; ++i) {
    seq_scaling_list_present_flag.items.emplace_back(stream.read_bits(1));
    // A flag is kept for each position, but a list only where its flag is set, so indexes into
    // lists are not list numbers. With flags 0, 1, 0, 1, lists[0] belongs to position 1 and
    // lists[1] to position 3.
    if (seq_scaling_list_present_flag.items.back() != 0) {
      lists.emplace_back(i < 6 ? 16 : 64);
      lists.back().parse(stream);
    }
  }
}

// The number of flags comes from the stored items, so the chroma format is not needed here. A
// separate index pairs each set flag with the next stored list; flags and lists must be changed
// together.
void ScalingMatrix::to_s(GolombBitStream& stream) const {
  size_t list = 0;
  for (const BitData<1>& flag : seq_scaling_list_present_flag.items) {
    flag.to_s(stream);
    if (flag != 0 && list < lists.size()) lists[list++].to_s(stream);
  }
}

void HighProfileSpec::clear() {
  chroma_format_idc.clear();
  separate_colour_plane_flag.clear();
  bit_depth_luma_minus8.clear();
  bit_depth_chroma_minus8.clear();
  qpprime_y_zero_transform_bypass_flag.clear();
  seq_scaling_matrix_present_flag.clear();
  scaling_matrix.clear();
}

void HighProfileSpec::parse(GolombBitStream& stream) {
  // Fields behind an unset condition are not read below, so without this a reused object would
  // keep their values from the previous parse.
  clear();
  chroma_format_idc.parse(stream);
  if (chroma_format_idc == 3) separate_colour_plane_flag.parse(stream);
  bit_depth_luma_minus8.parse(stream);
  bit_depth_chroma_minus8.parse(stream);
  qpprime_y_zero_transform_bypass_flag.parse(stream);
  seq_scaling_matrix_present_flag.parse(stream);
  // The chroma format has to be read before this point, because it decides how many list flags
  // follow.
  if (seq_scaling_matrix_present_flag != 0) scaling_matrix.parse(stream, chroma_format_idc);
}

void HighProfileSpec::to_s(GolombBitStream& stream) const {
  chroma_format_idc.to_s(stream);
  if (chroma_format_idc == 3) separate_colour_plane_flag.to_s(stream);
  bit_depth_luma_minus8.to_s(stream);
  bit_depth_chroma_minus8.to_s(stream);
  qpprime_y_zero_transform_bypass_flag.to_s(stream);
  seq_scaling_matrix_present_flag.to_s(stream);
  if (seq_scaling_matrix_present_flag != 0) scaling_matrix.to_s(stream);
}

void HRD::clear() { *this = HRD(); }

void HRD::parse(GolombBitStream& stream) {
  clear();
  cpb_cnt_minus1.parse(stream);
  bit_rate_scale.parse(stream);
  cpb_size_scale.parse(stream);
  // Appended one by one: a hostile count runs out of bits long before it runs out of memory.
  for (uint64_t i = 0; i <= cpb_cnt_minus1.value; ++i) {
    CPB cpb;
    cpb.bit_rate_value_minus1.parse(stream);
    cpb.cpb_size_value_minus1.parse(stream);
    cpb.cbr_flag.parse(stream);
    cpbs.push_back(cpb);
  }
  initial_cpb_removal_delay_length_minus1.parse(stream);
  cpb_removal_delay_length_minus1.parse(stream);
  dpb_output_delay_length_minus1.parse(stream);
  time_offset_length.parse(stream);
}

void HRD::to_s(GolombBitStream& stream) const {
  cpb_cnt_minus1.to_s(stream);
  bit_rate_scale.to_s(stream);
  cpb_size_scale.to_s(stream);
  // Writes the entries held, while the count above comes from its own field. An edit must keep
  // cpbs.size() equal to cpb_cnt_minus1 + 1, or a reader will take the following fields for
  // entries.
  for (const CPB& cpb : cpbs) {
    cpb.bit_rate_value_minus1.to_s(stream);
    cpb.cpb_size_value_minus1.to_s(stream);
    cpb.cbr_flag.to_s(stream);
  }
  initial_cpb_removal_delay_length_minus1.to_s(stream);
  cpb_removal_delay_length_minus1.to_s(stream);
  dpb_output_delay_length_minus1.to_s(stream);
  time_offset_length.to_s(stream);
}

// Assigning a fresh object also resets both nested HRD parts and their entry lists.
void VUI::clear() { *this = VUI(); }

void VUI::parse(GolombBitStream& stream) {
  clear();
  aspect_ratio_info_present_flag.parse(stream);
  if (aspect_ratio_info_present_flag != 0) {
    aspect_ratio_idc.parse(stream);
    // The value 255 means that the sample aspect ratio is given explicitly as width and height;
    // other values refer to a predefined ratio and have no further fields.
    if (aspect_ratio_idc == 255) {
      sar_width.parse(stream);
      sar_height.parse(stream);
    }
  }
  overscan_info_present_flag.parse(stream);
  if (overscan_info_present_flag != 0) overscan_appropriate_flag.parse(stream);
  video_signal_type_present_flag.parse(stream);
  if (video_signal_type_present_flag != 0) {
    video_format.parse(stream);
    video_full_range_flag.parse(stream);
    colour_description_present_flag.parse(stream);
    if (colour_description_present_flag != 0) {
      colour_primaries.parse(stream);
      transfer_characteristics.parse(stream);
      matrix_coefficients.parse(stream);
    }
  }
  chroma_loc_info_present_flag.parse(stream);
  if (chroma_loc_info_present_flag != 0) {
    chroma_sample_loc_type_top_field.parse(stream);
    chroma_sample_loc_type_bottom_field.parse(stream);
  }
  timing_info_present_flag.parse(stream);
  if (timing_info_present_flag != 0) {
    num_units_in_tick.parse(stream);
    time_scale.parse(stream);
    fixed_frame_rate_flag.parse(stream);
  }
  nal_hrd_parameters_present_flag.parse(stream);
  if (nal_hrd_parameters_present_flag != 0) nal_hrd.parse(stream);
  vcl_hrd_parameters_present_flag.parse(stream);
  if (vcl_hrd_parameters_present_flag != 0) vcl_hrd.parse(stream);
  // One flag serves both HRD parts. It comes after them and is present when at least one of them
  // is.
  if (nal_hrd_parameters_present_flag != 0 || vcl_hrd_parameters_present_flag != 0) low_delay_hrd_flag.parse(stream);
  pic_struct_present_flag.parse(stream);
  bitstream_restriction_flag.parse(stream);
  if (bitstream_restriction_flag != 0) {
    motion_vectors_over_pic_boundaries_flag.parse(stream);
    max_bytes_per_pic_denom.parse(stream);
    max_bits_per_mb_denom.parse(stream);
    log2_max_mv_length_horizontal.parse(stream);
    log2_max_mv_length_vertical.parse(stream);
    max_num_reorder_frames.parse(stream);
    max_dec_frame_buffering.parse(stream);
  }
}

void VUI::to_s(GolombBitStream& stream) const {
  aspect_ratio_info_present_flag.to_s(stream);
  if (aspect_ratio_info_present_flag != 0) {
    aspect_ratio_idc.to_s(stream);
    if (aspect_ratio_idc == 255) {
      sar_width.to_s(stream);
      sar_height.to_s(stream);
    }
  }
  overscan_info_present_flag.to_s(stream);
  if (overscan_info_present_flag != 0) overscan_appropriate_flag.to_s(stream);
  video_signal_type_present_flag.to_s(stream);
  // video_full_range_flag reaches the output only when this flag is set, and the whole VUI only
  // when the SPS has vui_parameters_present_flag set. Changing the range flag alone has no effect
  // on a stream that lacks either.
  if (video_signal_type_present_flag != 0) {
    video_format.to_s(stream);
    video_full_range_flag.to_s(stream);
    colour_description_present_flag.to_s(stream);
    if (colour_description_present_flag != 0) {
      colour_primaries.to_s(stream);
      transfer_characteristics.to_s(stream);
      matrix_coefficients.to_s(stream);
    }
  }
  chroma_loc_info_present_flag.to_s(stream);
  if (chroma_loc_info_present_flag != 0) {
    chroma_sample_loc_type_top_field.to_s(stream);
    chroma_sample_loc_type_bottom_field.to_s(stream);
  }
  timing_info_present_flag.to_s(stream);
  if (timing_info_present_flag != 0) {
    num_units_in_tick.to_s(stream);
    time_scale.to_s(stream);
    fixed_frame_rate_flag.to_s(stream);
  }
  nal_hrd_parameters_present_flag.to_s(stream);
  if (nal_hrd_parameters_present_flag != 0) nal_hrd.to_s(stream);
  vcl_hrd_parameters_present_flag.to_s(stream);
  if (vcl_hrd_parameters_present_flag != 0) vcl_hrd.to_s(stream);
  if (nal_hrd_parameters_present_flag != 0 || vcl_hrd_parameters_present_flag != 0) low_delay_hrd_flag.to_s(stream);
  pic_struct_present_flag.to_s(stream);
  bitstream_restriction_flag.to_s(stream);
  if (bitstream_restriction_flag != 0) {
    motion_vectors_over_pic_boundaries_flag.to_s(stream);
    max_bytes_per_pic_denom.to_s(stream);
    max_bits_per_mb_denom.to_s(stream);
    log2_max_mv_length_horizontal.to_s(stream);
    log2_max_mv_length_vertical.to_s(stream);
    max_num_reorder_frames.to_s(stream);
    max_dec_frame_buffering.to_s(stream);
  }
}

// Tells which profiles carry the chroma format, bit depth and scaling fields. High (100) has them;
// Baseline (66) and Main (77) do not. parse and to_s both ask here, so the two cannot disagree
// about a profile.
bool SPS::hasHighProfileSpec(uint32_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 138: case 244:
      return true;
    default:
      return false;
  }
}

void SPS::clear() { *this = SPS(); }

void SPS::parse(GolombBitStream& stream) {
  clear();
  // The first three fields are the one-byte NAL header, so the data must begin there, without a
  // start code or length prefix. A first byte of 0x67 gives 0, 3 and 7, where 7 is the SPS type.
  // The values are stored without being checked.
  forbidden_zero_bit.parse(stream);
  nal_ref_idc.parse(stream);
  nal_unit_type.parse(stream);
  profile_idc.parse(stream);
  constraint_set0_flag.parse(stream);
  constraint_set1_flag.parse(stream);
  constraint_set2_flag.parse(stream);
  constraint_set3_flag.parse(stream);
  constraint_set4_5_and_reserved.parse(stream);
  level_idc.parse(stream);
  seq_parameter_set_id.parse(stream);
  if (hasHighProfileSpec(profile_idc)) high_profile.parse(stream);
  log2_max_frame_num_minus4.parse(stream);
  pic_order_cnt_type.parse(stream);
  // Types other than 0 and 1 add no fields of their own.
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4.parse(stream);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag.parse(stream);
    offset_for_non_ref_pic.parse(stream);
    offset_for_top_to_bottom_field.parse(stream);
    num_ref_frames_in_pic_order_cnt_cycle.parse(stream);
    // The offsets have no end mark; their number is the value read just before.
    offset_for_ref_frame.parse(stream, num_ref_frames_in_pic_order_cnt_cycle);
  }
  max_num_ref_frames.parse(stream);
  gaps_in_frame_num_value_allowed_flag.parse(stream);
  pic_width_in_mbs_minus1.parse(stream);
  pic_height_in_map_units_minus1.parse(stream);
  frame_mbs_only_flag.parse(stream);
  if (frame_mbs_only_flag == 0) mb_adaptive_frame_field_flag.parse(stream);
  direct_8x8_inference_flag.parse(stream);
  frame_cropping_flag.parse(stream);
  // The picture size is coded in whole macroblocks, and cropping trims the excess. A progressive
  // 1080-line picture codes 67 for its height, which is 68 x 16 = 1088 lines; with 4:2:0 chroma a
  // bottom offset of 4 removes 8 of them.
  if (frame_cropping_flag != 0) {
    frame_crop_left_offset.parse(stream);
    frame_crop_right_offset.parse(stream);
    frame_crop_top_offset.parse(stream);
    frame_crop_bottom_offset.parse(stream);
  }
  vui_parameters_present_flag.parse(stream);
  if (vui_parameters_present_flag != 0) vui.parse(stream);
  // Parsing ends at the stop bit. Nothing behind it is kept, so to_s does not reproduce it.
  rbsp_stop_one_bit.parse(stream);
}

void SPS::to_s(GolombBitStream& stream) const {
  forbidden_zero_bit.to_s(stream);
  nal_ref_idc.to_s(stream);
  nal_unit_type.to_s(stream);
  profile_idc.to_s(stream);
  constraint_set0_flag.to_s(stream);
  constraint_set1_flag.to_s(stream);
  constraint_set2_flag.to_s(stream);
  constraint_set3_flag.to_s(stream);
  constraint_set4_5_and_reserved.to_s(stream);
  level_idc.to_s(stream);
  seq_parameter_set_id.to_s(stream);
  // The test uses the current profile. Changing profile_idc from 77 to 100 makes the high-profile
  // fields appear in the output with whatever high_profile holds.
  if (hasHighProfileSpec(profile_idc)) high_profile.to_s(stream);
  log2_max_frame_num_minus4.to_s(stream);
  pic_order_cnt_type.to_s(stream);
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4.to_s(stream);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag.to_s(stream);
    offset_for_non_ref_pic.to_s(stream);
    offset_for_top_to_bottom_field.to_s(stream);
    num_ref_frames_in_pic_order_cnt_cycle.to_s(stream);
    // No count is passed, so the offsets held must match num_ref_frames_in_pic_order_cnt_cycle,
    // written just before.
    offset_for_ref_frame.to_s(stream);
  }
  max_num_ref_frames.to_s(stream);
  gaps_in_frame_num_value_allowed_flag.to_s(stream);
  pic_width_in_mbs_minus1.to_s(stream);
  pic_height_in_map_units_minus1.to_s(stream);
  frame_mbs_only_flag.to_s(stream);
  if (frame_mbs_only_flag == 0) mb_adaptive_frame_field_flag.to_s(stream);
  direct_8x8_inference_flag.to_s(stream);
  frame_cropping_flag.to_s(stream);
  if (frame_cropping_flag != 0) {
    frame_crop_left_offset.to_s(stream);
    frame_crop_right_offset.to_s(stream);
    frame_crop_top_offset.to_s(stream);
    frame_crop_bottom_offset.to_s(stream);
  }
  vui_parameters_present_flag.to_s(stream);
  if (vui_parameters_present_flag != 0) vui.to_s(stream);
  rbsp_stop_one_bit.to_s(stream);
}

// Takes the NAL unit as stored, header byte included. The prevention bytes must go before any bits
// are read, since they are not part of a field: stored 00 00 03 01 stands for 00 00 01.
void SPS::parseStored(const ByteArray& nal) {
  GolombBitStream stream;
  stream.attach(removeEmulationPrevention(nal));
  parse(stream);
}

// Prevention bytes depend on the finished byte sequence, so they go in after all fields are
// written. The result can differ in length from the bytes that were parsed, so a length stored
// beside the parameter set must be taken from this result.
ByteArray SPS::storedBytes() const {
  GolombBitStream stream;
  to_s(stream);
  ByteArray rbsp;
  stream.bytes(rbsp);
  return insertEmulationPrevention(rbsp);
}
