// The spatial-audio box (SA3D) that marks an audio track as first-order ambisonics for players: the
// track's channels are periphonic ambisonics of order 1 in ACN order with SN3D normalisation, mapped
// one to one.
#pragma once

#include "mp4/byte_array.h"

namespace MP4 {

// The whole box, header included, for `channels` channels of order-1 AmbiX.
ByteArray ambisonicSA3D(uint32_t channels = 4);

}  // namespace MP4
