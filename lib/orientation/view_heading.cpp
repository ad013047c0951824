/*
 * Converts the initial view of a spherical video to and from GSpherical XML. One set of format
 * strings serves both directions: reading cuts a format at its percent sign to find the tag and
 * scans from there, while writing prints with the whole format. NaN marks an angle or dolly that
 * is not set, 0 a timestamp and empty text a software name; such values are left out when two
 * views are merged and when XML is written. Attaching XML replaces the earlier values, whereas
 * attaching another view overlays those set in it.
 */
#include "orientation/view_heading.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "gltk/console.h"

namespace {

constexpr char kSoftware[] = "GSpherical:StitchingSoftware";
// The text before the percent sign, both leading spaces included, is searched for literally.
// Changing the indentation therefore also changes which XML can be read back.
constexpr char kHeading[] = "  <GSpherical:InitialViewHeadingDegrees>%d</GSpherical:InitialViewHeadingDegrees>\n";
constexpr char kPitch[] = "  <GSpherical:InitialViewPitchDegrees>%d</GSpherical:InitialViewPitchDegrees>\n";
constexpr char kFieldOfView[] =
    "  <GSpherical:InitialHorizontalFOVDegrees>%d</GSpherical:InitialHorizontalFOVDegrees>\n";
constexpr char kDolly[] = "  <GSpherical:InitialCameraDolly>%f</GSpherical:InitialCameraDolly>\n";
// Must stay equal to kTimestamp up to its percent sign, as the tag is found with one and scanned
// with the other.
constexpr char kTimestampTag[] = "  <GSpherical:Timestamp>";
constexpr char kTimestamp[] = "  <GSpherical:Timestamp>%lu</GSpherical:Timestamp>\n";

constexpr char kOpening[] =
    "<rdf:SphericalVideo xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\"\n"
    "  xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
    "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
    "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n";
constexpr char kClosing[] = "</rdf:SphericalVideo>";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Returns 1 as soon as the number is converted, whatever follows it; with %d the text 90.5 gives
// 90.
template <typename V>
int scanOne(const char* text, const char* format, V* value) {
  return std::sscanf(text, format, value);
}

template <size_t N, typename V>
void appendOne(std::string& out, const char* format, V value) {
  char buffer[N];
  const int n = std::snprintf(buffer, N, format, value);
  // snprintf returns the length the full text would have, so it is held to what the buffer
  // contains: 300 with N = 256 appends 255 characters.
  if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), N - 1));
}
#pragma GCC diagnostic pop

}  // namespace

template <>
float ViewHeading::readValue<int>(const std::string& xml, const char* format) {
  const char* percent = std::strchr(format, '%');
  const size_t at = xml.find(std::string(format, percent != nullptr ? static_cast<size_t>(percent - format)
                                                                    : std::strlen(format)));
  if (at == std::string::npos) return NAN;
  int value = 0;
  // A tag without a readable number counts as absent, just like a missing tag.
  return scanOne(xml.c_str() + at, format, &value) == 1 ? static_cast<float>(value) : NAN;
}

template <>
float ViewHeading::readValue<float>(const std::string& xml, const char* format) {
  const char* percent = std::strchr(format, '%');
  const size_t at = xml.find(std::string(format, percent != nullptr ? static_cast<size_t>(percent - format)
                                                                    : std::strlen(format)));
  if (at == std::string::npos) return NAN;
  float value = 0;
  return scanOne(xml.c_str() + at, format, &value) == 1 ? value : NAN;
}

template <>
void ViewHeading::writeValue<int>(std::string& out, const char* format, float value) {
  if (std::isnan(value)) return;
  // Truncated toward zero; values beyond the int range are held at its ends.
  int v = 0;
  // Both bounds are exact as floats, while the largest int is not, and a cast from outside them
  // would be undefined. Inside, -90.7 becomes -90.
  if (value <= -2147483648.0f) {
    v = std::numeric_limits<int>::min();
  } else if (value >= 2147483648.0f) {
    v = std::numeric_limits<int>::max();
  } else {
    v = static_cast<int>(value);
  }
  appendOne<128>(out, format, v);
}

template <>
void ViewHeading::writeValue<float>(std::string& out, const char* format, float value) {
  if (std::isnan(value)) return;
  appendOne<128>(out, format, static_cast<double>(value));
}

void ViewHeading::attach(const std::string& xml) {
  stitchingSoftware.clear();
  const size_t first = xml.find(kSoftware);
  if (first != std::string::npos) {
    const size_t second = xml.find(kSoftware, first + 1);
    // Skips the name and the closing bracket of the opening tag. In
    // <GSpherical:StitchingSoftware>Abc</GSpherical:StitchingSoftware> the name is found at 1, so
    // begin is 1 + 28 + 1 = 30, where Abc starts.
    const size_t begin = first + std::strlen(kSoftware) + 1;
    if (second != std::string::npos) {
      // The second match lies inside the closing tag; searching backwards from it finds that tag's
      // start, 33 in the example, which leaves three characters.
      const size_t end = xml.rfind("</", second);
      if (end != std::string::npos && end >= begin) stitchingSoftware = xml.substr(begin, end - begin);
    }
  }
  heading = readValue<int>(xml, kHeading);
  pitch = readValue<int>(xml, kPitch);
  fieldOfView = readValue<int>(xml, kFieldOfView);
  cameraDolly = readValue<float>(xml, kDolly);
  // Reset first, so XML without a timestamp does not keep the one from an earlier attach.
  timestamp = 0;
  const size_t at = xml.find(kTimestampTag);
  unsigned long value = 0;
  if (at != std::string::npos && scanOne(xml.c_str() + at, kTimestamp, &value) == 1) timestamp = value;
}

// Values set in other win; those it lacks keep what is here, so the order of attach calls decides
// between two sources.
void ViewHeading::attach(const ViewHeading& other) {
  if (!std::isnan(other.heading)) heading = other.heading;
  if (!std::isnan(other.pitch)) pitch = other.pitch;
  if (!std::isnan(other.fieldOfView)) fieldOfView = other.fieldOfView;
  if (!std::isnan(other.cameraDolly)) cameraDolly = other.cameraDolly;
  if (other.timestamp != 0) timestamp = other.timestamp;
  if (!other.stitchingSoftware.empty()) stitchingSoftware = other.stitchingSoftware;
}

std::string ViewHeading::toString() const {
  std::string out = kOpening;
  // The source count is written along with the software name, so it is absent when the name is
  // empty.
  if (!stitchingSoftware.empty()) {
    appendOne<256>(out,
                   "  <GSpherical:StitchingSoftware>%s</GSpherical:StitchingSoftware>\n"
                   "  <GSpherical:SourceCount>1</GSpherical:SourceCount>\n",
                   stitchingSoftware.c_str());
  }
  if (timestamp != 0) appendOne<128>(out, kTimestamp, static_cast<unsigned long>(timestamp));
  writeValue<int>(out, kHeading, heading);
  writeValue<int>(out, kPitch, pitch);
  writeValue<int>(out, kFieldOfView, fieldOfView);
  writeValue<float>(out, kDolly, cameraDolly);
  out += kClosing;
  return out;
}
