/*
 * Builds the quoted string in one pass, choosing by the byte at hand: escape it, copy it, or check
 * and copy a whole multi-byte UTF-8 sequence.
 */
#include "gltk/json_text.h"

#include <cstdio>

namespace GLTK {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, or 0.
      size_t length = 0;
      // C0 and C1 could only start overlong forms, and F5 upwards would lie beyond U+10FFFF.
      if (c >= 0xC2 && c <= 0xDF) length = 2;
      else if (c >= 0xE0 && c <= 0xEF) length = 3;
      else if (c >= 0xF0 && c <= 0xF4) length = 4;
      bool ok = length > 0 && i + length <= n;
      for (size_t k = 1; ok && k < length; ++k) ok = (p[i + k] & 0xC0) == 0x80;
      if (ok && length == 3) {
        const unsigned second = p[i + 1];
        ok = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0);  // overlong, surrogate
      }
      if (ok && length == 4) {
        const unsigned second = p[i + 1];
        // Rejects overlong forms below U+10000 and values above U+10FFFF.
        ok = !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
      }
      if (ok) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\\ufffd";
        // Only one byte is skipped, so the next is judged afresh: E2 82 41 becomes two
        // replacements and "A".
        ++i;
      }
    }
  }
  return out + "\"";
}

}  // namespace GLTK
