/*
 * Reads and writes whole bytes, single bits and Exp-Golomb codes over one buffer, most significant
 * bit first. Reading advances offset_, while writing appends at the end. Both directions share the
 * pending bits: when reading, pendingCount_ is the number of bits left in the current byte, when
 * writing the number gathered so far, so the two must not be mixed in the middle of a byte.
 * Byte-wise calls throw unless the stream is byte-aligned. Errors are thrown as string literals.
 */
#include "mp4/bit_stream.h"

#include <bit>

namespace {

// floor(log2(v)) for v > 0.
int floorLog2(uint64_t v) { return static_cast<int>(std::bit_width(v)) - 1; }

}  // namespace

void BitStream::attach(const ByteArray& bytes) {
  buffer_ = bytes;
  offset_ = 0;
  pendingBits_ = 0;
  pendingCount_ = 0;
}

void BitStream::requireNoPendingBits() const {
  if (pendingCount_ != 0) throw "bits existed";
}

uint8_t BitStream::takeByte() {
  if (offset_ >= buffer_.size()) throw "no more data";
  return buffer_[offset_++];
}

int BitStream::next_bit() {
  if (pendingCount_ == 0) {
    pendingBits_ = takeByte();
    pendingCount_ = 8;
  }
  --pendingCount_;
  return static_cast<int>((pendingBits_ >> pendingCount_) & 1);
}

uint32_t BitStream::read_bits(int n) {
  uint32_t value = 0;
  for (int i = 0; i < n && i < 32; ++i) value = (value << 1) | static_cast<uint32_t>(next_bit());
  return value;
}

uint8_t BitStream::read8() {
  requireNoPendingBits();
  return takeByte();
}

uint16_t BitStream::read16n() {
  requireNoPendingBits();
  // Checked before the first byte is taken, so a failed read leaves the position where it was.
  if (size() < 2) throw "no more data";
  const uint8_t high = takeByte();
  return static_cast<uint16_t>((high << 8) | takeByte());
}

void BitStream::read_bytes(uint64_t n, ByteArray& out) {
  requireNoPendingBits();
  // size() is what remains behind offset_; comparing n with it avoids a sum that could overflow.
  if (n > size()) throw "no more data";
  out.clear();
  out.append(buffer_.data() + offset_, n);
  offset_ += n;
}

void BitStream::write_bits(uint32_t value, int n) {
  for (int i = (n > 32 ? 32 : n) - 1; i >= 0; --i) {
    pendingBits_ = (pendingBits_ << 1) | ((value >> i) & 1);
    if (++pendingCount_ == 8) {
      buffer_.append8(static_cast<uint8_t>(pendingBits_));
      pendingBits_ = 0;
      pendingCount_ = 0;
    }
  }
}

void BitStream::write8(uint8_t value) {
  requireNoPendingBits();
  buffer_.append8(value);
}

void BitStream::write16n(uint16_t value) {
  requireNoPendingBits();
  buffer_.append16(value);
}

void BitStream::write_bytes(const ByteArray& bytes) {
  requireNoPendingBits();
  buffer_.append(bytes);
}

void BitStream::flush_bits() {
  // Pads with zeros to the byte boundary: three pending bits get five more.
  if (pendingCount_ != 0) write_bits(0, 8 - pendingCount_);
}

void BitStream::bytes(ByteArray& out) {
  flush_bits();
  out.clear();
  // Bytes already read are left out; a stream used only for writing returns everything.
  out.append(buffer_.data() + offset_, size());
}

uint32_t GolombBitStream::read_golomb() {
  uint32_t value = static_cast<uint32_t>(next_bit());
  int count = 1;
  // A code word with k leading zeros has 2k + 1 bits, and its value has k + 1 significant bits.
  // The loop adds two bits until both agree: 00101 goes through values 0, 1 and 5, stops at five
  // bits and returns 4.
  while (value == 0 || count != 2 * floorLog2(value) + 1) {
    // The longest word accepted has 31 bits, which makes 65534 the largest result.
    if (count >= 31) throw "too log golomb sream";
    value = (value << 2) | read_bits(2);
    count += 2;
  }
  return value - 1;
}

GolombBitStream::Bits GolombBitStream::encode(uint32_t v) {
  // 64 bits wide because the largest v gives 2^32, a code of 65 bits.
  const uint64_t code = uint64_t{v} + 1;
  return {code, 2 * floorLog2(code) + 1};
}

uint32_t GolombBitStream::decode(const Bits& bits) {
  // A valid code decodes to at most 0xFFFFFFFE, so 0xFFFFFFFF can only mean a malformed one.
  if (bits.value == 0 || bits.value > 0xFFFFFFFFu || bits.count != 2 * floorLog2(bits.value) + 1) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(bits.value - 1);
}

void GolombBitStream::write_golomb(uint32_t v) {
  const Bits bits = encode(v);
  const int zeros = bits.count / 2;  // at most 32
  write_bits(0, zeros);
  // The code word itself: its top bit, then the zeros bits below it.
  write_bits(1, 1);
  // The top bit is written separately since it may be bit 32, which the cast drops. For v = 4 the
  // output is 00, 1, 01.
  write_bits(static_cast<uint32_t>(bits.value), zeros);
}

// Signed values alternate around zero: 1, -1, 2, -2 become codes 1, 2, 3, 4, and 0 stays 0.
uint32_t GolombBitStream::codeOf(int32_t value) {
  const int64_t v = value;
  return static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v);
}

// Odd codes are positive and even ones zero or negative: 3 gives 2, 4 gives -2.
int32_t GolombBitStream::valueOf(uint32_t code) {
  const int64_t k = code;
  return static_cast<int32_t>((k & 1) != 0 ? (k + 1) / 2 : -(k / 2));
}

int32_t GolombBitStream::read_golombs() { return valueOf(read_golomb()); }

void GolombBitStream::write_golombs(int32_t v) { write_golomb(codeOf(v)); }
