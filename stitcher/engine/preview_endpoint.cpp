#include "stitcher/engine/preview_endpoint.h"

#include <cwchar>

namespace {

// Reads one number and expects `separator` right after it ('\0' for the end of the text).
bool readField(const wchar_t*& p, wchar_t separator, long& value) {
  wchar_t* end = nullptr;
  value = std::wcstol(p, &end, 10);
  if (*end != separator) return false;
  p = (separator == L'\0') ? end : end + 1;
  return true;
}

bool inRange(long v, long lo, long hi) { return v >= lo && v <= hi; }

}  // namespace

std::optional<PreviewEndpoint> parsePreviewEndpoint(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  const wchar_t* p = text.c_str();
  long width, height, a, b, c, d, port;
  if (!readField(p, L'x', width) || !readField(p, L',', height) || !readField(p, L'.', a) ||
      !readField(p, L'.', b) || !readField(p, L'.', c) || !readField(p, L':', d) || !readField(p, L'\0', port)) {
    return std::nullopt;
  }
  // An embedded NUL would end the C text early; the whole text must have been read.
  if (p != text.c_str() + text.size()) return std::nullopt;
  if (!inRange(width, 1, 16384) || !inRange(height, 1, 16384) || !inRange(a, 0, 255) || !inRange(b, 0, 255) ||
      !inRange(c, 0, 255) || !inRange(d, 0, 255) || !inRange(port, 1, 65535)) {
    return std::nullopt;
  }
  PreviewEndpoint endpoint;
  endpoint.width = static_cast<int32_t>(width);
  endpoint.height = static_cast<int32_t>(height);
  endpoint.a = static_cast<int32_t>(a);
  endpoint.b = static_cast<int32_t>(b);
  endpoint.c = static_cast<int32_t>(c);
  endpoint.d = static_cast<int32_t>(d);
  endpoint.port = static_cast<int32_t>(port);
  return endpoint;
}
