// The spatial-audio data box: a top-level uuid box holding a second audio track ("RATR") and its
// samples ("RADT"). The box reader needs its identifier to descend into it.
#pragma once

#include <array>
#include <cstdint>

namespace MP4 {

struct SpatialData {
  static constexpr std::array<uint8_t, 16> _UUID = {0x28, 0xF3, 0x11, 0xE2, 0xB7, 0x91, 0x4F, 0x6F,
                                                    0x94, 0xE2, 0x4F, 0x5D, 0xEA, 0xCB, 0x3C, 0x01};
};

}  // namespace MP4
