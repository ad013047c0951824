// Fuzzes the H.264 parameter-set code on avcC payloads: the report, the constrained-set1 / full-range
// rewrite, and the report again on the rewritten record, which must then say set1 and the new range.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "mp4/byte_array.h"
#include "mp4/sample_boxes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the range asked for; the rest is the record.
  const bool fullRange = (data[0] & 1) != 0;
  const MP4::AVCC box(ByteArray(data + 1, size - 1));
  uint32_t profile = 0;
  bool set1 = false;
  bool range = false;
  const bool reported = box.get_profile_idc_and_constrained_set1_flag(profile, set1, range);
  ByteArray out;
  bool oldRange = false;
  bool oldSet1 = false;
  const bool rewritten = box.assign_fullRange_and_constrained_set1_flag(out, fullRange, oldRange, oldSet1);
  // The rewrite may fail where the report succeeds (an SPS that grows past 64 KiB), never the reverse.
  if (rewritten && !reported) std::abort();
  if (rewritten) {
    if (oldRange != range || oldSet1 != set1) std::abort();
    const MP4::AVCC after(out);
    if (!after.get_profile_idc_and_constrained_set1_flag(profile, set1, range)) std::abort();
    if (!set1 || range != fullRange) std::abort();
  }
  return 0;
}
