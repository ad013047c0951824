// REG_SZ data as the registry stores it (UTF-16 little-endian code units) and back to the wide
// strings the program works with, whatever the width of wchar_t on the build platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Assocset {

// The characters of text as UTF-16LE bytes, without a terminating null.
std::vector<std::uint8_t> toRegSz(const std::wstring& text);

// The text in data up to its first null code unit, never reading beyond size bytes (an odd last
// byte counts as the low half of a unit whose high half is zero, as in a zero-filled buffer).
std::wstring fromRegSz(const std::uint8_t* data, std::size_t size);

}  // namespace Assocset
