// Sensor-box fixtures.
#include "tests/orientation/sensor_fixture.h"

#include <bit>

#include "tests/support/box_builder.h"
#include "tests/support/mp4_boxes.h"

namespace sensorfixture {

using testsupport::put16;
using testsupport::put32;
using testsupport::put64;

// Gives 4 + 2 + 2 + 2 + 6 = 16 bytes; with the 8-byte box header that makes the 24 in the loader's
// length messages. The count is written as passed, so a test can claim more units than follow.
Bytes newerHeader(uint32_t count, uint16_t rate, uint16_t unitSize, ByteOrder order) {
  Bytes b;
  put32(b, count, order);
  put16(b, rate, order);
  put16(b, unitSize, order);
  // The marker is not simply the same number in the other order: little is 23 01, big is 10 32.
  if (order == ByteOrder::Big) {
    b.insert(b.end(), {0x10, 0x32});
  } else {
    // Read as little-endian words the markers are 0x0123 here and 0x3210 above, the two values the
    // loader's error line names.
    b.insert(b.end(), {0x23, 0x01});
  }
  b.insert(b.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  return b;
}

// A unit is 3 × 4 bytes of floats, 4 filler bytes and an 8-byte time: the 24 given in the header.
Bytes gyroPayload(const std::vector<GyroUnit>& units, uint16_t rate, ByteOrder order) {
  Bytes b = newerHeader(static_cast<uint32_t>(units.size()), rate, 24, order);
  for (const auto& u : units) {
    // bit_cast keeps the float's bit pattern; a plain conversion would turn 0.5 into 0.
    put32(b, std::bit_cast<uint32_t>(u.x), order);
    put32(b, std::bit_cast<uint32_t>(u.y), order);
    put32(b, std::bit_cast<uint32_t>(u.z), order);
    // Written in the same sequence for both byte orders, so a reader that swaps this word gives
    // itself away.
    b.insert(b.end(), {0x01, 0x02, 0x03, 0x04});
    put64(b, u.t, order);
  }
  return b;
}

// A unit is 3 × 2 + 2 + 8 = 16 bytes. The filler 12 34 reads back as 0x3412.
Bytes gravityPayload(const std::vector<GravityUnit>& units, uint16_t rate, ByteOrder order) {
  Bytes b = newerHeader(static_cast<uint32_t>(units.size()), rate, 16, order);
  for (const auto& u : units) {
    put16(b, static_cast<uint16_t>(u.x), order);
    put16(b, static_cast<uint16_t>(u.y), order);
    put16(b, static_cast<uint16_t>(u.z), order);
    b.insert(b.end(), {0x12, 0x34});
    put64(b, u.t, order);
  }
  return b;
}

Bytes timePayload(const std::vector<uint64_t>& times, uint16_t rate, ByteOrder order) {
  Bytes b = newerHeader(static_cast<uint32_t>(times.size()), rate, 8, order);
  for (uint64_t t : times) put64(b, t, order);
  return b;
}

// 48 bytes of header, then 12 per record. The record count in header[0] is not checked against the
// list, which lets tests build boxes that end early.
Bytes rdt5Payload(const std::array<int32_t, 12>& header, const std::vector<Rdt5Record>& records) {
  Bytes b;
  for (int32_t h : header) put32(b, static_cast<uint32_t>(h));
  for (const auto& r : records) {
    put16(b, static_cast<uint16_t>(r.x));
    put16(b, static_cast<uint16_t>(r.y));
    put16(b, static_cast<uint16_t>(r.z));
    put16(b, r.compass);
    put16(b, static_cast<uint16_t>(r.temperature));
    // Not zero, so that a test can see the loader clear this word.
    put16(b, 0xBEEF);
  }
  return b;
}

Bytes movieWithUdta(const std::vector<std::pair<std::string, Bytes>>& boxes) {
  testsupport::BoxBuilder b;
  testsupport::mp4::ftyp(b);
  b.open("moov");
  testsupport::mp4::mvhd(b, 0, 0, 1000, 2000);
  b.open("udta");
  for (const auto& [type, payload] : boxes) b.box(type, payload);
  b.close();
  b.close();
  return b.data();
}

std::wstring writeMovie(const testsupport::TempDir& dir, const std::string& name,
                        const std::vector<std::pair<std::string, Bytes>>& boxes) {
  dir.write(name, movieWithUdta(boxes));
  return dir.wide(name);
}

}  // namespace sensorfixture
