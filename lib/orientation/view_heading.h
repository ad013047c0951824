// The initial view of a spherical movie (heading, pitch, field of view, dolly, time stamp and the
// stitching software), read from and written as the Spherical Video V1 XML the movie carries.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

class ViewHeading {
public:
  // Reads every field from the XML; elements that are missing leave NaN (or 0, or an empty name).
  void attach(const std::string& xml);
  // Takes each value that other has: numbers that are not NaN, a non-zero time stamp, a non-empty name.
  void attach(const ViewHeading& other);
  std::string toString() const;

  // The element of one line: format's text before its '%' is searched, then the whole format is
  // scanned from there. NaN when absent or unreadable.
  template <typename T>
  static float readValue(const std::string& xml, const char* format);
  // Appends the line (at most 127 characters); nothing for NaN.
  template <typename T>
  static void writeValue(std::string& out, const char* format, float value);

  std::string stitchingSoftware;
  float heading = NAN;
  float pitch = NAN;
  float fieldOfView = NAN;
  float cameraDolly = NAN;
  uint64_t timestamp = 0;
};

template <>
float ViewHeading::readValue<int>(const std::string& xml, const char* format);
template <>
float ViewHeading::readValue<float>(const std::string& xml, const char* format);
template <>
void ViewHeading::writeValue<int>(std::string& out, const char* format, float value);
template <>
void ViewHeading::writeValue<float>(std::string& out, const char* format, float value);
