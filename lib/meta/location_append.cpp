/*
 * Collects the three location boxes, checking both coordinates first because the box builders do
 * not refuse an unset one.
 */
#include "meta/location_append.h"

#include "meta/location_boxes.h"

namespace LocationBoxes {

MP4::Container::LocationBoxes forContainer(const GPSInfo& gps) {
  MP4::Container::LocationBoxes boxes;
  if (!gps.latitude.set || !gps.longitude.set) return boxes;
  boxes.atXyz = xyz(gps);
  boxes.loci = loci(gps);
  boxes.cxyz = cxyz(gps);
  return boxes;
}

}  // namespace LocationBoxes
