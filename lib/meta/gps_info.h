// The position and direction a movie was recorded at, read from the camera's ISO 6709 text and from an
// XMP packet, and rendered into the forms the output movie carries: XMP lines, the ©xyz text and the
// fixed-point numbers of the "loci" box.
#pragma once

#include <cstdint>
#include <string>

class GPSInfo {
public:
  // One optional coordinate, in degrees or metres.
  struct BaseX {
    bool set = false;
    double value = 0;

    // "%d,%0.6f": whole degrees of the absolute value, then the rest as minutes. 35.5 → "35,30.000000".
    std::string toAbsBase60() const;
    // Signed 16.16 fixed point, rounded half away from zero; held at the ends of the 32-bit range.
    uint32_t toUINT32Fixnum() const;
  };

  GPSInfo() { init(); }
  void init();

  // Keeps the text and reads latitude, longitude and, when present, altitude from it
  // (form "+35.5000+139.2500+012.300/").
  void attachRXYZ(const std::string& text);
  void attachCompass(double degrees);
  // The direction of an XMP packet's exif:GPSImgDirection; unset when it has none.
  void attachCompass(const std::string& xmp);

  // "+35.5000+139.2500/" when latitude and longitude are set, otherwise "".
  std::string to_CXYZ_string() const;
  // The exif:GPS lines of the XMP packet.
  std::string to_XMP_part() const;
  // The whole XMP packet.
  std::string to_XMP_string(const std::string& creatorTool, bool reEncoded, const std::string& stabilization) const;

  BaseX latitude;
  BaseX longitude;
  BaseX altitude;
  bool compassSet = false;
  double compass = 0;
  std::string locationText;
};

// One signed ISO 6709 coordinate (sign, 2 or 3 integer digits, optional fraction). The sign is always
// consumed; p is left on the first character after the number. p must point into a NUL-terminated text.
GPSInfo::BaseX from_iso6709(const char*& p);
