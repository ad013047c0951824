// Fuzzes the tilt-stream payload reader: any bytes as a version-1 or version-2 AXIS payload, converted
// and trimmed to a range taken from the input's first eight bytes; the result must lie in the buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "orientation/axis_tilt_stream.h"
#include "orientation/view_heading.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t first = 0;
  uint32_t count = 0;
  std::memcpy(&first, data, 4);
  std::memcpy(&count, data + 4, 4);
  data += 8;
  size -= 8;

  unsigned long v1Size = size;
  const auto converted = AxisTiltStream::convert(data, v1Size);
  if (converted != nullptr && v1Size < 32) std::abort();

  // An exact-size copy, so that a read past the payload is caught.
  auto payload = std::make_unique<unsigned char[]>(size);
  if (size != 0) std::memcpy(payload.get(), data, size);
  const unsigned long kept = AxisTiltStream::trim(payload, size, first, count);
  if (kept != 0 && (kept < 32 || (kept - 32) % 16 != 0)) std::abort();

  // The same bytes as a spherical-video text.
  ViewHeading view;
  view.attach(std::string(reinterpret_cast<const char*>(data), size));
  ViewHeading copy;
  copy.attach(view.toString());
  return 0;
}
