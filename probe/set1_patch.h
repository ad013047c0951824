// "-set1": marks a Baseline H.264 movie as Constrained Baseline (constraint_set1_flag = 1) in its
// decoder configuration, so that hardware decoders that accept only the constrained subset take it.
#pragma once

#include <cstdint>
#include <string>

namespace Set1Patch {

// Decides and reports from the values the movie parse read; true only when the file was patched (the
// caller then parses it again).
bool apply(const std::wstring& path, uint8_t profile_idc, bool constrained_set1_flag, bool fullRange);

}  // namespace Set1Patch
