/*
 * Turns sampled tilt vectors into a big-endian byte payload and reworks payloads that already
 * exist. attach fills the entries from the sensor stream, and toBinary writes them behind a header
 * that can repeat the reference frame's entry. convert and trim are static and work on payload
 * bytes alone; trim sends version-1 input through convert first, so it has a single layout to cut.
 * Sizes travel beside the buffers, so a caller must carry on with the size handed back.
 */
#include "orientation/axis_tilt_stream.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "gltk/console.h"
#include "orientation/accel_sensor_stream_embed.h"

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
// Each byte is widened to unsigned before its shift; promoted to a signed int instead, a top byte
// of 0x80 or more would reach the sign bit.
uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// An accelerometer component in the stored unit, truncated toward zero. Out-of-range values (and NaN)
// are held inside the 32-bit range rather than converted with undefined results.
int32_t scaled(float v) {
  // Radians-to-degrees factor: 1.0 gives about 57.3 and is stored as 57, -1.0 as -57.
  const float s = v * 180.0f / 3.1415927f;
  if (!(s == s)) return 0;
  if (s <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  // 2147483648.0f is exactly 2^31, one past the largest int32_t, so equality must saturate too.
  if (s >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(s);
}

}  // namespace

void AxisTiltStream::AXIS_HEADER_V2::init(bool isReversed, unsigned long count, int referenceFrame,
                                          const AxisCompass& referenceEntry) {
  std::memset(bytes, 0, kSize);
  put16(bytes, kVersion);
  put16(bytes + 2, isReversed ? 1 : 0);
  put32(bytes + 4, static_cast<uint32_t>(count));
  put32(bytes + 8, static_cast<uint32_t>(referenceFrame));
  // A negative reference has no entry to copy: -1 is stored as FF FF FF FF and the bytes from
  // offset 12 stay zero.
  if (referenceFrame >= 0) {
    AXIS_V2 entry;
    entry.networkOrderd(referenceEntry);
    std::memcpy(bytes + 12, entry.bytes, AXIS_V2::kSize);
  }
}

void AxisTiltStream::AXIS_V2::networkOrderd(const AxisCompass& entry) {
  put32(bytes, static_cast<uint32_t>(scaled(entry.x)));
  put32(bytes + 4, static_cast<uint32_t>(scaled(entry.y)));
  put32(bytes + 8, static_cast<uint32_t>(scaled(entry.z)));
  // The 16-bit compass fills a four-byte field, so 35999 becomes 00 00 8C 9F. The w member is not
  // stored.
  put32(bytes + 12, entry.compass);
}

void AxisTiltStream::attach(const AccelSensorStreamEmbed& stream, unsigned frameCount, int window,
                            int referenceFrame) {
  reversed = stream.reverse() ? 1 : 0;
  // Not checked against frameCount here; toBinary later uses it as an index into entries.
  reference = referenceFrame;
  entries.clear();
  entries.reserve(frameCount);
  for (unsigned i = 0; i < frameCount; ++i) {
    const int frame = static_cast<int>(i);
    const GLTK::Vector3 a = stream.axis_with_oversample_ratio(frame, window);
    entries.push_back({a.x, a.y, a.z, 0, static_cast<uint16_t>(stream.compass_with_oversample_ratio(frame))});
  }
}

std::unique_ptr<unsigned char[]> AxisTiltStream::toBinary(unsigned long& size) const {
  // Cleared first, so that an empty list and a throw from at() both leave the caller with size 0.
  size = 0;
  if (entries.empty()) return nullptr;
  AxisCompass referenceEntry;
  if (reference >= 0) referenceEntry = entries.at(static_cast<size_t>(reference));
  // Three entries give 32 + 16 * 3 = 80 bytes.
  const unsigned long total = AXIS_HEADER_V2::kSize + AXIS_V2::kSize * entries.size();
  auto payload = std::make_unique<unsigned char[]>(total);
  AXIS_HEADER_V2 header;
  header.init(reversed != 0, entries.size(), reference, referenceEntry);
  std::memcpy(payload.get(), header.bytes, AXIS_HEADER_V2::kSize);
  unsigned char* p = payload.get() + AXIS_HEADER_V2::kSize;
  for (const AxisCompass& e : entries) {
    AXIS_V2 entry;
    entry.networkOrderd(e);
    std::memcpy(p, entry.bytes, AXIS_V2::kSize);
    p += AXIS_V2::kSize;
  }
  size = total;
  return payload;
}

std::unique_ptr<unsigned char[]> AxisTiltStream::convert(const unsigned char* v1, unsigned long& size) {
  if (v1 == nullptr || size < kV1HeaderSize) {
    GLTK::Console::out(L"Not enough length for V1. required %ld.\n", static_cast<long>(kV1HeaderSize));
    return nullptr;
  }
  const uint64_t count = get32(v1 + 4);
  // Computed in 64 bits, so even the largest 32-bit count cannot wrap and match a small size. Two
  // entries need 16 + 12 * 2 = 40 bytes and become 32 + 16 * 2 = 64.
  const uint64_t required = kV1HeaderSize + kV1EntrySize * count;
  if (size != required) {
    GLTK::Console::out(L"Not enough length for V1. required %ld.\n", static_cast<long>(required));
    return nullptr;
  }
  // The count is backed by the bytes just checked, so the new buffer is at most 4/3 of the old one.
  const unsigned long total = AXIS_HEADER_V2::kSize + AXIS_V2::kSize * count;
  auto payload = std::make_unique<unsigned char[]>(total);
  std::memset(payload.get(), 0, total);
  put16(payload.get(), AXIS_HEADER_V2::kVersion);
  std::memcpy(payload.get() + 2, v1 + 2, 10);  // reversed flag, count and reference as they are
  // Entries go one by one because the stride grows from 12 to 16 bytes; the last four, the compass
  // field, stay zero.
  for (uint64_t i = 0; i < count; ++i) {
    std::memcpy(payload.get() + AXIS_HEADER_V2::kSize + AXIS_V2::kSize * i, v1 + kV1HeaderSize + kV1EntrySize * i,
                kV1EntrySize);
  }
  size = total;
  return payload;
}

unsigned long AxisTiltStream::trim(std::unique_ptr<unsigned char[]>& payload, unsigned long size, unsigned first,
                                   unsigned count) {
  if (payload == nullptr || size < AXIS_HEADER_V2::kSize) return 0;
  if (get16(payload.get()) == 1) {
    // convert also updates the local size, which the length check below relies on.
    auto converted = convert(payload.get(), size);
    if (converted == nullptr) return 0;
    payload = std::move(converted);
  }
  const uint64_t stored = get32(payload.get() + 4);
  const uint64_t required = AXIS_HEADER_V2::kSize + AXIS_V2::kSize * stored;
  if (size != required) {
    GLTK::Console::out(L"Not enough length. required %ld.\n", static_cast<long>(required));
    return 0;
  }
  if (stored < first) return 0;
  // With 10 stored, first 8 and count 5, two entries are kept and the result is 32 + 16 * 2 = 64.
  const uint64_t kept = std::min<uint64_t>(stored - first, count);
  if (kept == 0) return 0;
  put32(payload.get() + 4, static_cast<uint32_t>(kept));
  if (first != 0) {
    unsigned char* entries0 = payload.get() + AXIS_HEADER_V2::kSize;
    // Source and destination overlap when more entries are kept than skipped, which memcpy would
    // not allow.
    std::memmove(entries0, entries0 + AXIS_V2::kSize * first, AXIS_V2::kSize * kept);
  }
  // The buffer is not reallocated; bytes past this size are leftovers.
  return AXIS_HEADER_V2::kSize + AXIS_V2::kSize * kept;
}
