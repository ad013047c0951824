// The preview endpoint of "-thumb:": picture size and the IPv4 address and port that preview frames
// are streamed to, written as "WIDTHxHEIGHT,A.B.C.D:PORT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PreviewEndpoint {
  int32_t width = 0;
  int32_t height = 0;
  int32_t a = 0, b = 0, c = 0, d = 0;
  int32_t port = 0;

  // The address as one number in host order (a is the most significant byte).
  uint32_t address() const {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
           static_cast<uint32_t>(d);
  }
};

// The largest side of a preview picture: each one is drawn, read back and JPEG-encoded on the way.
inline constexpr int32_t kMaxPreviewSide = 4096;

// Nothing when the text does not have the form (an empty text included). Each number is read as the C
// library reads a decimal long (leading blanks and a sign allowed, no digits read as 0) and must be
// followed directly by its separator. Values no picture or socket can have (a size outside 1..16384,
// an octet outside 0..255, a port outside 1..65535) do not match either.
std::optional<PreviewEndpoint> parsePreviewEndpoint(const std::wstring& text);
