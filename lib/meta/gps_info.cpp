/*
 * Turns ISO 6709 text and an XMP direction into optional values, and renders those as decimal
 * text, degrees with minutes, fixed point and XMP lines. attachRXYZ passes one moving pointer
 * through from_iso6709, so the coordinates must stand in the text in the order latitude,
 * longitude, altitude. The set flags and compassSet decide what is written out. Outgoing integers
 * pass through clampTo first, and formatted text is gathered by appendPiece.
 */
#include "meta/gps_info.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gltk/console.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends one formatted piece of at most size - 1 characters; a longer one is cut.
template <size_t N, typename... Args>
void appendPiece(std::string& out, const char* format, Args... args) {
  char buffer[N];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buffer, N, format, args...);
#pragma GCC diagnostic pop
  // snprintf returns the length it wanted, not what it stored: with N = 64 and a wanted length of
  // 70, 63 characters are appended. A negative result is a format error and appends nothing.
  if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), N - 1));
}

// A double converted to an integer type, held inside the type's range (NaN gives 0): the numbers come
// from outside text, and the plain conversion of an out-of-range value is undefined.
template <typename T>
T clampTo(double v) {
  // Only NaN differs from itself; it has to be caught here because both range comparisons below
  // are false for it.
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

GPSInfo::BaseX from_iso6709(const char*& p) {
  GPSInfo::BaseX x;
  // The terminator is never consumed, so a further call at the end of the text is harmless and
  // also returns an unset value.
  if (*p == '\0') return x;
  const char sign = *p++;
  double integer = 0;
  int digits = 0;
  for (; isDigit(*p); ++p, ++digits) integer = integer * 10 + (*p - '0');
  double fraction = 0;
  if (*p == '.') {
    ++p;
    // The weight starts as a float widened to double, so fractions carry float rounding: ".5"
    // gives about 0.500000007.
    double weight = static_cast<double>(0.1f);
    for (; isDigit(*p); ++p, weight /= 10) fraction += (*p - '0') * weight;
  }
  // Checked only after the whole number is consumed, so a rejected field such as "+5.5" (one
  // integer digit) still leaves p at the next one.
  if ((sign != '+' && sign != '-') || digits < 2 || digits > 3) return x;
  x.set = true;
  x.value = sign == '-' ? -(integer + fraction) : integer + fraction;
  return x;
}

void GPSInfo::init() {
  latitude = {};
  longitude = {};
  altitude = {};
  compassSet = false;
  compass = 0;
  locationText.clear();
}

void GPSInfo::attachRXYZ(const std::string& text) {
  locationText = text;
  latitude = {};
  longitude = {};
  altitude = {};
  // p points into the member's own copy, so locationText must not change while parsing goes on.
  const char* p = locationText.c_str();
  latitude = from_iso6709(p);
  longitude = from_iso6709(p);
  // A slash straight after the longitude ends the text: there is no altitude.
  if (*p == '/') return;
  char* end = nullptr;
  const double value = std::strtod(p, &end);
  // strtod also reads "nan" and "inf"; neither is a height.
  if ((*end == '/' || std::strcmp(end, "CRSWGS_84/") == 0) && std::isfinite(value)) altitude = {true, value};
}

void GPSInfo::attachCompass(double degrees) {
  compass = degrees;
  compassSet = true;
}

void GPSInfo::attachCompass(const std::string& xmp) {
  compassSet = false;
  static constexpr char kTag[] = "<exif:GPSImgDirection>";
  const size_t at = xmp.find(kTag);
  if (at == std::string::npos) return;
  float numerator = 0;
  float denominator = 0;
  // The result 2 means that both numbers were read: "1234/10" gives 123.4. Anything else leaves
  // compassSet false, while compass keeps its old number.
  if (std::sscanf(xmp.c_str() + at, "<exif:GPSImgDirection>%f/%f</exif:GPSImgDirection>", &numerator,
                  &denominator) == 2 &&
      denominator > 0) {
    attachCompass(static_cast<double>(numerator) / static_cast<double>(denominator));
  }
}

std::string GPSInfo::BaseX::toAbsBase60() const {
  const double a = std::fabs(value);
  const double whole = std::floor(a);
  std::string out;
  appendPiece<64>(out, "%d,%0.6f", clampTo<int>(whole), (a - whole) * 60);
  return out;
}

uint32_t GPSInfo::BaseX::toUINT32Fixnum() const {
  // Negative values become two's complement: -1.5 gives -98304, stored as 0xFFFE8000.
  return static_cast<uint32_t>(clampTo<int32_t>(std::round(value * 65536)));
}

std::string GPSInfo::to_CXYZ_string() const {
  if (!latitude.set || !longitude.set) return "";
  std::string out;
  appendPiece<64>(out, "%+07.4f%+08.4f/", latitude.value, longitude.value);
  return out;
}

std::string GPSInfo::to_XMP_part() const {
  std::string out;
  if (latitude.set) {
    appendPiece<512>(out,
                     "      <exif:GPSLatitude>%s%c</exif:GPSLatitude>\n"
                     "      <exif:GPSLongitude>%s%c</exif:GPSLongitude>\n",
                     latitude.toAbsBase60().c_str(), latitude.value < 0 ? 'S' : 'N',
                     longitude.toAbsBase60().c_str(), longitude.value < 0 ? 'W' : 'E');
  }
  // Height is written in hundredths without its sign, which goes into the reference instead: -12.5
  // gives 1250/100 with reference 1.
  if (altitude.set) {
    appendPiece<512>(out,
                     "      <exif:GPSAltitude>%u/100</exif:GPSAltitude>\n"
                     "      <exif:GPSAltitudeRef>%c</exif:GPSAltitudeRef>\n",
                     clampTo<unsigned>(std::trunc(std::fabs(altitude.value) * 100)), altitude.value < 0 ? '1' : '0');
  }
  if (compassSet) {
    appendPiece<512>(out,
                     "      <exif:GPSImgDirection>%d/10</exif:GPSImgDirection>\n"
                     "      <exif:GPSImgDirectionRef>T</exif:GPSImgDirectionRef>\n",
                     clampTo<int>(std::trunc(compass * 10 + 0.5)));
  }
  return out;
}

std::string GPSInfo::to_XMP_string(const std::string& creatorTool, bool reEncoded,
                                   const std::string& stabilization) const {
  std::string out;
  appendPiece<512>(out, "%s", "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n");
  appendPiece<512>(out, "%s", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n");
  appendPiece<512>(out, "%s", "  <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n");
  appendPiece<512>(out, "%s", "    <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n");
  appendPiece<512>(out, "      <x:CreatorTool>%s</x:CreatorTool>\n", creatorTool.c_str());
  out += to_XMP_part();
  appendPiece<512>(out, "    </rdf:Description>\n  </rdf:RDF>\n  <VideoReEncorded>%s</VideoReEncorded>\n",
                   reEncoded ? "true" : "false");
  // An empty summary leaves the element out. Its tags and single-line form are what
  // stabilizationSummary in meta_builder.cpp searches for when a packet is read back.
  if (!stabilization.empty()) {
    appendPiece<512>(out, "  <VideoStabilization>%s</VideoStabilization>\n", stabilization.c_str());
  }
  appendPiece<512>(out, "%s", "</x:xmpmeta>\n<?xpacket end='w'?>\n");
  return out;
}
