// Calibration-table payloads for the tests: any magic, grid and entries.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace afntest {

using Bytes = std::vector<uint8_t>;

// Serialises calibration tables in memory: a 4-byte magic, the grid's width and height as 16-bit
// numbers, then an x, y pair of 32-bit numbers for every grid point, row by row, all big-endian.
// `table` takes the entries from a callback, and `standard` calls it with a simple ramp whose
// values a test can work out by hand.
inline const uint8_t kMagic1952[4] = {0x70, 0x38, 0x20, 0x20};
inline const uint8_t kMagic1952V2[4] = {0x70, 0x38, 0x00, 0x01};
inline const uint8_t kMagic2944[4] = {0xA8, 0x54, 0x20, 0x20};
inline const uint8_t kMagicIbis[4] = {0xD2, 0x69, 0x20, 0x20};

inline void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Entries in sensor units (stored × 256, rounded).
using EntryFunction = std::function<void(uint32_t column, uint32_t row, double& x, double& y)>;

inline Bytes table(const uint8_t (&magic)[4], uint16_t width, uint16_t height, const EntryFunction& entry,
                   size_t padTo = 0) {
  // The header takes 8 bytes and an entry 8 more, so a 113 × 57 grid gives 8 + 6441 × 8 = 51536
  // bytes.
  Bytes out(magic, magic + 4);
  out.push_back(static_cast<uint8_t>(width >> 8));
  out.push_back(static_cast<uint8_t>(width));
  out.push_back(static_cast<uint8_t>(height >> 8));
  out.push_back(static_cast<uint8_t>(height));
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      double x = 0, y = 0;
      if (entry) entry(c, r, x, y);
      // The step through int32_t keeps the sign as two's complement: -1.5 becomes -384 and is
      // stored as FF FF FE 80.
      put32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * 256.0))));
      put32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(y * 256.0))));
    }
  // Padding lets a small grid have the length of a real table; a payload that is already longer is
  // not cut.
  if (out.size() < padTo) out.resize(padTo, 0);
  return out;
}

// The real sizes of each generation, with entries (c, r) → (c, r) scaled.
inline Bytes standard(const uint8_t (&magic)[4], uint16_t width, uint16_t height) {
  return table(magic, width, height, [](uint32_t c, uint32_t r, double& x, double& y) {
    x = 100.0 + c * 10.0;
    y = 200.0 + r * 10.0;
  });
}

}  // namespace afntest
