/*
 * Serialises a position into complete boxes, each led by a 32-bit size that counts the whole box.
 * That size is written before the fields, so a change to the fields needs a matching change to the
 * size.
 */
#include "meta/location_boxes.h"

#include <string>

namespace LocationBoxes {

ByteArray xyz(const GPSInfo& gps) {
  ByteArray box;
  box.append32(static_cast<uint32_t>(gps.locationText.size() + 8));
  box.append("@xyz");
  box.append(gps.locationText);
  return box;
}

ByteArray loci(const GPSInfo& gps) {
  ByteArray box;
  // Header 8, flags to role 8, three coordinates 12 and the tail 4 make 32.
  box.append32(32);
  box.append("loci");
  box.append32(0);  // version and flags
  box.append16(0);  // language
  box.append8(0);   // name: empty
  box.append8(0);   // role
  box.append32(gps.longitude.toUINT32Fixnum());
  box.append32(gps.latitude.toUINT32Fixnum());
  GPSInfo::BaseX altitude = gps.altitude;
  if (!altitude.set) altitude.value = 0;
  box.append32(altitude.toUINT32Fixnum());
  box.append8(0);  // astronomical body: empty
  box.append8(0);  // notes: empty
  box.append16(0);
  return box;
}

ByteArray cxyz(const GPSInfo& gps) {
  const std::string text = gps.to_CXYZ_string();
  ByteArray box;
  // 12 is the header plus two 16-bit fields; 18 characters of text give 30.
  box.append32(static_cast<uint32_t>(text.size() + 12));
  box.append("\xA9xyz");
  box.append16(static_cast<uint16_t>(text.size()));
  box.append16(0x15C7);
  box.append(text);
  return box;
}

}  // namespace LocationBoxes
