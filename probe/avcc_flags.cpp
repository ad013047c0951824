/*
 * Reads three bytes of an avcC box from the movie's file to tell profile_idc and constraint_set1.
 */
#include "probe/avcc_flags.h"

#include "gltk/file_io.h"
#include "mp4/box.h"
#include "mp4/container.h"

bool readAvcCFlags(const MP4::Container& container, const MP4::BOX& avcC, uint8_t& profile_idc,
                   bool& constrained_set1_flag, bool& fullRange) {
  // The outputs stay untouched whenever the result is false.
  if (avcC.size() < avcC.headerSize() + 3) return false;
  GLTK::FileIO file(container.path(), 'r');
  uint8_t head[3] = {};
  if (!file.isOpen() || !file.seek_set(avcC.payloadStart()) || file.read(head, 3) != 3) return false;
  profile_idc = head[1];
  // 0xC0 gives true, 0x80 false.
  constrained_set1_flag = (head[2] & 0x40) != 0;
  fullRange = false;
  return true;
}
