#include "probe/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ProbeJson {

std::wstring toJsonValueL(std::string_view bytes) {
  const size_t end = bytes.find('\0');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text.push_back(b == '"' || b < 32 || b >= 128 ? L' ' : static_cast<wchar_t>(b));
  }
  while (!text.empty() && text.back() == L' ') text.pop_back();
  std::wstring quoted = L"\"";
  for (const wchar_t c : text) {
    if (c == L'\\') quoted += L'\\';
    quoted += c;
  }
  quoted += L'"';
  return quoted;
}

std::string number(float value) {
  char text[32];
  return std::string(text, appendNumber(text, text + sizeof text, value));
}

char* appendNumber(char* first, char* last, float value) {
  static constexpr char kNull[] = "null";
  if (!std::isfinite(value)) {
    if (last - first < 4) return first;
    return std::copy(kNull, kNull + 4, first);
  }
  // printf's "%.6g" in the C locale: what a classic-locale stream writes for a float by default, without
  // building a stream (and its locale) for every number of a sensor file.
  const std::to_chars_result written =
      std::to_chars(first, last, static_cast<double>(value), std::chars_format::general, 6);
  return written.ec == std::errc() ? written.ptr : first;
}

std::wstring wideNumber(float value) {
  const std::string text = number(value);
  return std::wstring(text.begin(), text.end());
}

}  // namespace ProbeJson
