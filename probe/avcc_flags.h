// The three values of a movie's H.264 decoder configuration the report needs.
// TODO(merge): replaced by MP4::AVCC::get_profile_idc_and_constrained_set1_flag.
#pragma once

#include <cstdint>

namespace MP4 {
class BOX;
class Container;
}  // namespace MP4

// profile_idc and constraint_set1 from the record's header bytes; fullRange stays false. False when the
// record is too short.
bool readAvcCFlags(const MP4::Container& container, const MP4::BOX& avcC, uint8_t& profile_idc,
                   bool& constrained_set1_flag, bool& fullRange);
