#include "probe/json_text.h"

#include <cmath>
#include <locale>
#include <sstream>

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
  if (!std::isfinite(value)) return "null";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::wstring wideNumber(float value) {
  const std::string text = number(value);
  return std::wstring(text.begin(), text.end());
}

}  // namespace ProbeJson
