// The "avcC" box operations: report and rewrite the first SPS of the record.
#include <string>

#include "gltk/console.h"
#include "mp4/avcc_record.h"
#include "mp4/bin_file.h"
#include "mp4/sample_boxes.h"
#include "mp4/sequence_parameter_set.h"

namespace MP4 {

namespace {

// The bit stream reports errors by throwing string literals, so the handler catches const char*
// and turns them into a false result. After a failure the record may be partly filled and must not
// be used.
bool parseRecord(const ByteArray& payload, ::AVCC& record) {
  try {
    GolombBitStream stream;
    stream.attach(payload);
    record.parse(stream);
    return true;
  } catch (const char* text) {
    GLTK::Console::out(L"avcc.parse() failed: %s\n", text);
  }
  return false;
}

bool parseFirstSPS(const ::AVCC& record, SPS& sps) {
  try {
    // Thrown to the handler below, so an empty list is reported like a parse error; front() on an
    // empty deque would be undefined.
    if (record.sequenceParameterSets.sets.empty()) throw "no sequence parameter set";
    sps.parseStored(record.sequenceParameterSets.sets.front().bytes);
    return true;
  } catch (const char* text) {
    GLTK::Console::out(L"avcc.sps_parse() failed: %s\n", text);
  }
  return false;
}

// The range flag counts only when both enclosing presence flags are set; a stream without them is
// taken as limited range.
bool fullRangeOf(const SPS& sps) {
  return sps.vui_parameters_present_flag == 1 && sps.vui.video_signal_type_present_flag == 1 &&
         sps.vui.video_full_range_flag == 1;
}

}  // namespace

// The box size is the payload plus 8 header bytes for size and type: 39 payload bytes make a box
// of 47.
AVCC::AVCC(const ByteArray& payload)
    : BOX(0, 0, payload.size() + 8, fourcc("avcC"), nullptr), payload_(payload) {}

void AVCC::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  std::string bytes;
  // The comparison keeps the unsigned subtraction from wrapping when the box is smaller than its
  // header. A payload beyond kMaxPayload or the end of the file is cut short, and an empty one
  // leaves payload_ empty.
  if (size_ > headerSize()) file.readUpTo(bytes, size_ - headerSize(), kMaxPayload);
  payload_ = ByteArray(bytes.data(), bytes.size());
}

void AVCC::dump() const {
  BOX::dump();
  uint32_t profile = 0;
  bool set1 = false;
  bool fullRange = false;
  get_profile_idc_and_constrained_set1_flag(profile, set1, fullRange);
}

// On false the three outputs keep the values the caller gave them.
bool AVCC::get_profile_idc_and_constrained_set1_flag(uint32_t& profile_idc, bool& constrained_set1_flag,
                                                     bool& fullRange) const {
  ::AVCC record;
  SPS sps;
  if (!parseRecord(payload_, record) || !parseFirstSPS(record, sps)) return false;
  profile_idc = sps.profile_idc;
  constrained_set1_flag = sps.constraint_set1_flag == 1;
  fullRange = fullRangeOf(sps);
  return true;
}

bool AVCC::assign_fullRange_and_constrained_set1_flag(ByteArray& out, bool fullRange, bool& oldFullRange,
                                                      bool& oldSet1) const {
  out.clear();
  ::AVCC record;
  SPS sps;
  if (!parseRecord(payload_, record) || !parseFirstSPS(record, sps)) return false;
  oldFullRange = fullRangeOf(sps);
  oldSet1 = sps.constraint_set1_flag == 1;

  // H.264 codes the full-range bit inside the video signal block, which itself sits inside the
  // VUI, so both presence flags must be on for the bit to be written.
  sps.vui_parameters_present_flag = 1;
  sps.vui.video_signal_type_present_flag = 1;
  // Format 0 becomes 5, which H.264 defines as unspecified.
  if (sps.vui.video_format == 0) sps.vui.video_format = 5;
  sps.vui.video_full_range_flag = fullRange ? 1 : 0;
  sps.constraint_set1_flag = 1;
  // The record's header repeats the parameter set's profile and constraint flags; the two agree.
  record.AVCProfileIndication = sps.profile_idc;
  // Set 0 lands in bit 7 and set 4 onward in the low four bits: with only sets 0 and 1 on, the
  // byte is 0xC0.
  record.profile_compatibility = (uint32_t{sps.constraint_set0_flag} << 7) | (uint32_t{sps.constraint_set1_flag} << 6) |
                                 (uint32_t{sps.constraint_set2_flag} << 5) | (uint32_t{sps.constraint_set3_flag} << 4) |
                                 uint32_t{sps.constraint_set4_5_and_reserved};

  try {
    ParameterSet& first = record.sequenceParameterSets.sets.front();
    first.bytes = sps.storedBytes();
    // The record stores the length in 16 bits; 65536 bytes would be written with a length of 0.
    if (first.bytes.size() > 0xFFFF) throw "parameter set too long";
    first.length = static_cast<uint32_t>(first.bytes.size());

    GolombBitStream stream;
    record.to_s(stream);
    stream.bytes(out);
  } catch (const char* text) {
    GLTK::Console::out(L"avcc.sps_parse() failed: %s\n", text);
    out.clear();
    return false;
  }
  return true;
}

}  // namespace MP4
