// The syntax elements of the H.264 parameter sets as objects: each one clears itself, reads itself from
// a bit stream and writes itself back, so that one parse and one write give the same bits, with only
// the fields that were edited changed.
#pragma once

#include <cstdint>
#include <vector>

#include "mp4/bit_stream.h"

class GolombStreamEntity {
public:
  virtual ~GolombStreamEntity() = default;
  virtual void clear() = 0;
  virtual void parse(GolombBitStream& stream) = 0;
  virtual void to_s(GolombBitStream& stream) const = 0;
};

// One unsigned N-bit field.
template <int N>
class BitData : public GolombStreamEntity {
  static_assert(N >= 1 && N <= 32);

public:
  BitData() = default;
  BitData(uint32_t v) : value(v) {}  // NOLINT: the fields read like numbers

  void clear() override { value = 0; }
  void parse(GolombBitStream& stream) override { value = stream.read_bits(N); }
  void to_s(GolombBitStream& stream) const override { stream.write_bits(value, N); }
  operator uint32_t() const { return value; }  // NOLINT
  BitData& operator=(uint32_t v) {
    value = v;
    return *this;
  }

  uint32_t value = 0;
};

// One ue(v) field. Signed elements that only pass through are kept as their code number.
class GolombData : public GolombStreamEntity {
public:
  GolombData() = default;
  GolombData(uint32_t v) : value(v) {}  // NOLINT

  void clear() override { value = 0; }
  void parse(GolombBitStream& stream) override { value = stream.read_golomb(); }
  void to_s(GolombBitStream& stream) const override { stream.write_golomb(value); }
  operator uint32_t() const { return value; }  // NOLINT
  GolombData& operator=(uint32_t v) {
    value = v;
    return *this;
  }

  uint32_t value = 0;
};

// A list of N-bit fields whose length the enclosing element knows. Items are appended as they are read,
// so a count taken from the stream costs no memory beyond the bits that are really there.
template <int N>
class BitDataVector : public GolombStreamEntity {
public:
  void clear() override { items.clear(); }
  // The length comes from the caller; see parse(stream, count).
  void parse(GolombBitStream& stream) override { parse(stream, 0); }
  void parse(GolombBitStream& stream, uint32_t count) {
    items.clear();
    for (uint32_t i = 0; i < count; ++i) items.emplace_back(stream.read_bits(N));
  }
  void to_s(GolombBitStream& stream) const override {
    for (const BitData<N>& item : items) item.to_s(stream);
  }

  std::vector<BitData<N>> items;
};

// A list of ue(v) fields (or of se(v) fields kept as code numbers).
class GolombDataVector : public GolombStreamEntity {
public:
  void clear() override { items.clear(); }
  void parse(GolombBitStream& stream) override { parse(stream, 0); }
  void parse(GolombBitStream& stream, uint32_t count) {
    items.clear();
    for (uint32_t i = 0; i < count; ++i) items.emplace_back(stream.read_golomb());
  }
  void to_s(GolombBitStream& stream) const override {
    for (const GolombData& item : items) item.to_s(stream);
  }

  std::vector<GolombData> items;
};
