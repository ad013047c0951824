/*
 * Converts text one character at a time between the current locale's encoding and wide strings. A
 * byte that does not decode travels as an escape character, which the reverse conversion turns
 * back into that byte. Both directions stop at the first NUL or at a limit computed up front.
 */
#include "gltk/wchar.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace GLTK::wchar {

namespace {
constexpr wchar_t kEscapeBase = 0xDC00;
}

std::wstring mbs2wcs(std::string_view text) {
  const size_t limit = std::min(2 * text.size(), kMaxChars);
  std::wstring result;
  result.reserve(limit);
  std::mbstate_t state{};
  size_t pos = 0;
  while (pos < text.size() && result.size() < limit) {
    wchar_t wc = 0;
    const size_t used = std::mbrtowc(&wc, text.data() + pos, text.size() - pos, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // Invalid or truncated sequence: keep the byte itself, recoverable by wcs2mbs.
      result.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(text[pos])));
      // After a failed call the conversion state is unusable; a fresh one lets decoding resume at
      // the very next byte.
      state = std::mbstate_t{};
      ++pos;
      continue;
    }
    if (used == 0) break;  // an embedded NUL ends the text, as it does for a C string
    result.push_back(wc);
    pos += used;
  }
  return result;
}

std::string wcs2mbs(std::wstring_view text) {
  const size_t limit = std::min(6 * text.size(), kMaxChars);
  std::string result;
  result.reserve(limit);
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (wchar_t wc : text) {
    if (wc == L'\0') break;
    size_t n;
    // Escapes are caught before wcrtomb sees them: U+DCE9 minus 0xDC00 gives back byte 0xE9.
    if (wc >= kEscapeBase + 0x80 && wc <= kEscapeBase + 0xFF) {
      buf[0] = static_cast<char>(wc - kEscapeBase);
      n = 1;
    } else {
      n = std::wcrtomb(buf, wc, &state);
      if (n == static_cast<size_t>(-1)) {
        buf[0] = '?';
        n = 1;
        state = std::mbstate_t{};
      }
    }
    if (result.size() + n > limit) break;  // never split a character
    result.append(buf, n);
  }
  return result;
}

}  // namespace GLTK::wchar
