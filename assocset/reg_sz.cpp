// UTF-16LE encoding and decoding of registry strings.
#include "assocset/reg_sz.h"

namespace Assocset {

namespace {

// Converts between wide strings and little-endian byte pairs. Where wchar_t is wider than 16 bits,
// characters above 0xFFFF are split into surrogate pairs on the way out and joined again on the
// way in; with a 16-bit wchar_t the units pass straight through.
void putUnit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> toRegSz(const std::wstring& text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  for (wchar_t ch : text) {
    const auto code = static_cast<std::uint32_t>(ch);
    if constexpr (sizeof(wchar_t) > 2) {
      if (code > 0xFFFF && code <= 0x10FFFF) {
        // U+1F600 gives v = 0xF600, so the units are 0xD83D and 0xDE00.
        const std::uint32_t v = code - 0x10000;
        putUnit(out, 0xD800 + (v >> 10));
        putUnit(out, 0xDC00 + (v & 0x3FF));
        continue;
      }
      if (code > 0x10FFFF) {
        // Beyond the Unicode range no surrogate pair exists, so the replacement character is
        // stored.
        putUnit(out, 0xFFFD);
        continue;
      }
    }
    putUnit(out, code);
  }
  return out;
}

std::wstring fromRegSz(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t pos = 0; pos < size; pos += 2) {
    const std::uint32_t high = pos + 1 < size ? data[pos + 1] : 0;
    const std::uint32_t unit = data[pos] | (high << 8);
    if (unit == 0) break;
    if constexpr (sizeof(wchar_t) > 2) {
      // Pair surrogates into one character; a lone surrogate is kept as it is.
      if (unit >= 0xD800 && unit < 0xDC00 && pos + 3 < size) {
        const std::uint32_t low = data[pos + 2] | (static_cast<std::uint32_t>(data[pos + 3]) << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
          // Skips the low surrogate; the loop's own step skips the high one.
          pos += 2;
          continue;
        }
      }
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

}  // namespace Assocset
