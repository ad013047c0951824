// Builders for the sensor boxes of both recording generations, in either byte order, and a minimal
// movie file that carries them in "moov.udta".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace sensorfixture {

using testsupport::ByteOrder;
using testsupport::Bytes;

struct GyroUnit {
  float x = 0, y = 0, z = 0;
  uint64_t t = 0;
};
struct GravityUnit {
  int16_t x = 0, y = 0, z = 0;
  uint64_t t = 0;
};

// Header of a newer box: count, rate, unit size, byte-order marker (23 01 or 10 32), 6 bytes.
Bytes newerHeader(uint32_t count, uint16_t rate, uint16_t unitSize, ByteOrder order);
Bytes gyroPayload(const std::vector<GyroUnit>& units, uint16_t rate, ByteOrder order);
Bytes gravityPayload(const std::vector<GravityUnit>& units, uint16_t rate, ByteOrder order);
Bytes timePayload(const std::vector<uint64_t>& times, uint16_t rate, ByteOrder order);

struct Rdt5Record {
  int16_t x = 0, y = 0, z = 0;
  uint16_t compass = 0;
  int16_t temperature = 0;
};
Bytes rdt5Payload(const std::array<int32_t, 12>& header, const std::vector<Rdt5Record>& records);

// ftyp, then moov with one udta holding the boxes (type, payload) in order.
Bytes movieWithUdta(const std::vector<std::pair<std::string, Bytes>>& boxes);
std::wstring writeMovie(const testsupport::TempDir& dir, const std::string& name,
                        const std::vector<std::pair<std::string, Bytes>>& boxes);

}  // namespace sensorfixture
