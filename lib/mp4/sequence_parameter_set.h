// The H.264 sequence parameter set (7.3.2.1.1 with the VUI of Annex E) as syntax-element objects. Every
// field the bit stream carries is kept, including the stop bit, so a parse followed by a write gives
// the parameter set back bit for bit.
#pragma once

#include <cstdint>

#include "mp4/golomb_stream_entity.h"

// The delta_scale values of one scaling list, as signed numbers. Only the values the list really
// carries are kept: the list ends early once a delta makes the next scale 0.
class ScalingList : public GolombStreamEntity {
public:
  explicit ScalingList(uint32_t size = 16) : size_(size) {}
  void clear() override { delta_scale.clear(); }
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;
  uint32_t size() const { return size_; }

  std::vector<int32_t> delta_scale;

private:
  uint32_t size_;
};

// seq_scaling_list_present_flag[i] and the lists present: 8 of them, or 12 with 4:4:4 chroma.
class ScalingMatrix : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override { parse(stream, 1); }
  void parse(GolombBitStream& stream, uint32_t chroma_format_idc);
  void to_s(GolombBitStream& stream) const override;

  BitDataVector<1> seq_scaling_list_present_flag;
  std::vector<ScalingList> lists;  // one for each flag that is set, in order
};

// The part only the high profiles (and their relatives) carry.
class HighProfileSpec : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;

  GolombData chroma_format_idc;
  BitData<1> separate_colour_plane_flag;
  GolombData bit_depth_luma_minus8;
  GolombData bit_depth_chroma_minus8;
  BitData<1> qpprime_y_zero_transform_bypass_flag;
  BitData<1> seq_scaling_matrix_present_flag;
  ScalingMatrix scaling_matrix;
};

// hrd_parameters() (E.1.2).
class HRD : public GolombStreamEntity {
public:
  struct CPB {
    GolombData bit_rate_value_minus1;
    GolombData cpb_size_value_minus1;
    BitData<1> cbr_flag;
  };

  void clear() override;
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;

  GolombData cpb_cnt_minus1;
  BitData<4> bit_rate_scale;
  BitData<4> cpb_size_scale;
  std::vector<CPB> cpbs;
  BitData<5> initial_cpb_removal_delay_length_minus1;
  BitData<5> cpb_removal_delay_length_minus1;
  BitData<5> dpb_output_delay_length_minus1;
  BitData<5> time_offset_length;
};

// vui_parameters() (E.1.1).
class VUI : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;

  BitData<1> aspect_ratio_info_present_flag;
  BitData<8> aspect_ratio_idc;
  BitData<16> sar_width;
  BitData<16> sar_height;
  BitData<1> overscan_info_present_flag;
  BitData<1> overscan_appropriate_flag;
  BitData<1> video_signal_type_present_flag;
  BitData<3> video_format;
  BitData<1> video_full_range_flag;
  BitData<1> colour_description_present_flag;
  BitData<8> colour_primaries;
  BitData<8> transfer_characteristics;
  BitData<8> matrix_coefficients;
  BitData<1> chroma_loc_info_present_flag;
  GolombData chroma_sample_loc_type_top_field;
  GolombData chroma_sample_loc_type_bottom_field;
  BitData<1> timing_info_present_flag;
  BitData<32> num_units_in_tick;
  BitData<32> time_scale;
  BitData<1> fixed_frame_rate_flag;
  BitData<1> nal_hrd_parameters_present_flag;
  HRD nal_hrd;
  BitData<1> vcl_hrd_parameters_present_flag;
  HRD vcl_hrd;
  BitData<1> low_delay_hrd_flag;
  BitData<1> pic_struct_present_flag;
  BitData<1> bitstream_restriction_flag;
  BitData<1> motion_vectors_over_pic_boundaries_flag;
  GolombData max_bytes_per_pic_denom;
  GolombData max_bits_per_mb_denom;
  GolombData log2_max_mv_length_horizontal;
  GolombData log2_max_mv_length_vertical;
  GolombData max_num_reorder_frames;
  GolombData max_dec_frame_buffering;
};

// A whole SPS NAL unit, from its header byte to its stop bit.
class SPS : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;

  // The NAL unit as an avcC record or a stream stores it: emulation-prevention bytes (0x03 after two
  // zero bytes) are taken out before the syntax is read and put back where the written bits need them.
  // Encoders write them in real SPSs (libx264's num_units_in_tick of 1 is 00 00 00 01), and read as
  // syntax they would shift every later field.
  void parseStored(const ByteArray& nal);
  ByteArray storedBytes() const;

  // The profiles whose SPS carries the high-profile part.
  static bool hasHighProfileSpec(uint32_t profile_idc);

  BitData<1> forbidden_zero_bit;
  BitData<2> nal_ref_idc;
  BitData<5> nal_unit_type;
  BitData<8> profile_idc;
  BitData<1> constraint_set0_flag;
  BitData<1> constraint_set1_flag;
  BitData<1> constraint_set2_flag;
  BitData<1> constraint_set3_flag;
  BitData<4> constraint_set4_5_and_reserved;
  BitData<8> level_idc;
  GolombData seq_parameter_set_id;
  HighProfileSpec high_profile;
  GolombData log2_max_frame_num_minus4;
  GolombData pic_order_cnt_type;
  GolombData log2_max_pic_order_cnt_lsb_minus4;
  BitData<1> delta_pic_order_always_zero_flag;
  GolombData offset_for_non_ref_pic;          // se(v) code number
  GolombData offset_for_top_to_bottom_field;  // se(v) code number
  GolombData num_ref_frames_in_pic_order_cnt_cycle;
  GolombDataVector offset_for_ref_frame;  // se(v) code numbers
  GolombData max_num_ref_frames;
  BitData<1> gaps_in_frame_num_value_allowed_flag;
  GolombData pic_width_in_mbs_minus1;
  GolombData pic_height_in_map_units_minus1;
  BitData<1> frame_mbs_only_flag;
  BitData<1> mb_adaptive_frame_field_flag;
  BitData<1> direct_8x8_inference_flag;
  BitData<1> frame_cropping_flag;
  GolombData frame_crop_left_offset;
  GolombData frame_crop_right_offset;
  GolombData frame_crop_top_offset;
  GolombData frame_crop_bottom_offset;
  BitData<1> vui_parameters_present_flag;
  VUI vui;
  BitData<1> rbsp_stop_one_bit;
};
