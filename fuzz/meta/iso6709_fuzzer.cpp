// Fuzzes the ISO 6709 position reader and the XMP direction reader: any text as the camera's @xyz box
// and as an XMP packet, then every rendering of the result.
#include <cstdint>
#include <string>

#include "meta/gps_info.h"
#include "meta/location_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  GPSInfo gps;
  gps.attachRXYZ(text);
  gps.attachCompass(text);
  size_t total = gps.to_XMP_string(text.substr(0, 64), true, text.substr(0, 64)).size();
  total += gps.to_CXYZ_string().size();
  total += LocationBoxes::xyz(gps).size() + LocationBoxes::loci(gps).size() + LocationBoxes::cxyz(gps).size();
  total += gps.latitude.toAbsBase60().size() + gps.longitude.toAbsBase60().size();
  return total == 0 ? 1 : 0;
}
