// Parameter sets written as bit strings ("0 11 00111", spaces ignored), with ue(v) / se(v) code words
// spelled out independently of the code under test, so the tests compare against plain bits.
#pragma once

#include <cstdint>
#include <string>

#include "mp4/byte_array.h"

namespace h264bits {

// The ue(v) code word of v: as many zeros as the binary form of v + 1 has bits after its first.
inline std::string ue(uint32_t v) {
  std::string binary;
  for (uint64_t x = uint64_t{v} + 1; x != 0; x >>= 1) binary.insert(binary.begin(), (x & 1) != 0 ? '1' : '0');
  return std::string(binary.size() - 1, '0') + binary;
}

inline std::string se(int32_t v) { return ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

// An unsigned value in n bits.
inline std::string u(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(((v >> i) & 1) != 0 ? '1' : '0');
  return s;
}

// The bits packed most significant first, the last byte padded with zeros.
inline ByteArray pack(const std::string& bits) {
  ByteArray out;
  int count = 0;
  uint8_t byte = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    byte = static_cast<uint8_t>((byte << 1) | (c == '1'));
    if (++count == 8) {
      out.append8(byte);
      count = 0;
      byte = 0;
    }
  }
  if (count != 0) out.append8(static_cast<uint8_t>(byte << (8 - count)));
  return out;
}

// An "avcC" record around the given parameter sets.
inline ByteArray record(const ByteArray& sps, std::initializer_list<ByteArray> pps, uint8_t lengthByte = 0xFF,
                        const ByteArray& rest = {}) {
  ByteArray r;
  r.append8(1);
  r.append8(sps.size() > 1 ? sps[1] : 0);
  r.append8(sps.size() > 2 ? sps[2] : 0);
  r.append8(sps.size() > 3 ? sps[3] : 0);
  r.append8(lengthByte);
  r.append8(0xE1);
  r.append16(static_cast<uint16_t>(sps.size()));
  r.append(sps);
  r.append8(static_cast<uint8_t>(pps.size()));
  for (const ByteArray& p : pps) {
    r.append16(static_cast<uint16_t>(p.size()));
    r.append(p);
  }
  r.append(rest);
  return r;
}

}  // namespace h264bits
