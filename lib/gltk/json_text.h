// Text as a JSON string, for the programs' machine-readable lines (Tagscope's --json, Panofuse's
// progress lines).
#pragma once

#include <string>

namespace GLTK {

// `text` (UTF-8) as a JSON string, quotes included: bytes that are no UTF-8 become \ufffd, control
// characters are escaped.
std::string jsonString(const std::string& text);

}  // namespace GLTK
