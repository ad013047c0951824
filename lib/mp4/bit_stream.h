// The most-significant-bit-first bit reader and writer under the H.264 parameter sets, and its
// Exp-Golomb codes. Failures are thrown as constant narrow texts: the parameter-set code is a deep
// chain of small elements, and its public callers catch the text once and report it.
#pragma once

#include <cstdint>

#include "mp4/byte_array.h"

class BitStream {
public:
  // Replaces the buffer with a copy of the bytes; nothing is pending afterwards.
  void attach(const ByteArray& bytes);

  int next_bit();
  // The next n bits as an unsigned value, most significant first; n <= 0 reads nothing and gives 0.
  uint32_t read_bits(int n);
  uint8_t read8();
  uint16_t read16n();
  void read_bytes(uint64_t n, ByteArray& out);

  void write_bits(uint32_t value, int n);
  void write8(uint8_t value);
  void write16n(uint16_t value);
  void write_bytes(const ByteArray& bytes);
  // Pads the pending bits with zeros up to the next byte boundary.
  void flush_bits();
  // flush_bits, then a copy of the written bytes.
  void bytes(ByteArray& out);

  // The unread rest (reading) or what was written (writing), without the pending bits.
  uint64_t size() const { return buffer_.size() - offset_; }
  int pendingCount() const { return pendingCount_; }

private:
  void requireNoPendingBits() const;
  uint8_t takeByte();

  // Consumed bytes are counted off the front rather than erased one by one.
  ByteArray buffer_;
  uint64_t offset_ = 0;
  uint32_t pendingBits_ = 0;
  int32_t pendingCount_ = 0;
};

class GolombBitStream : public BitStream {
public:
  // A code word: the value it carries and how many bits it takes.
  struct Bits {
    uint64_t value = 0;  // 64 bits: the code word of 0xFFFFFFFF is 2^32
    int count = 0;
  };

  // ue(v). A code longer than 31 bits throws: nothing a parameter set carries needs one.
  uint32_t read_golomb();
  void write_golomb(uint32_t v);
  // se(v): code numbers 0, 1, 2, 3, 4 … stand for 0, +1, −1, +2, −2 …
  int32_t read_golombs();
  void write_golombs(int32_t v);

  static Bits encode(uint32_t v);
  // The value a code word carries, or 0xFFFFFFFF when it is not a whole code word.
  static uint32_t decode(const Bits& bits);

  static uint32_t codeOf(int32_t value);
  static int32_t valueOf(uint32_t code);
};
