// Conversions between multibyte text at the system boundary (arguments, paths, library strings) and
// the wide strings used inside the programs.
#pragma once

#include <string>
#include <string_view>

namespace GLTK::wchar {

// Longest result of either conversion: 2048 wide characters or 2048 bytes; longer results are cut.
inline constexpr size_t kMaxChars = 2048;

// Converts in the current locale. A byte that is not valid in the locale's encoding becomes the
// character U+DC00 + byte, so that wcs2mbs gives the same bytes back (no path is ever mangled).
std::wstring mbs2wcs(std::string_view text);
// The inverse. A character the encoding cannot hold becomes '?'; U+DC80..U+DCFF become their byte.
std::string wcs2mbs(std::wstring_view text);

}  // namespace GLTK::wchar
