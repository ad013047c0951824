/*
 * Converts the H.264 decoder configuration record between bytes and fields, and strips or adds the
 * emulation prevention bytes of a NAL unit. Parsing and writing follow the same order, because the
 * count of each parameter set list stands directly before it. Parameter sets are carried as
 * stored, emulation bytes included. A stream that ends early throws out of parse and leaves the
 * record partly filled.
 */
#include "mp4/avcc_record.h"

void ParameterSet::clear() {
  length.clear();
  bytes.clear();
}

void ParameterSet::parse(GolombBitStream& stream) {
  length = stream.read16n();
  // The length is 16 bits and read_bytes checks it against what is left: at most 64 KiB per set.
  stream.read_bytes(length, bytes);
}

void ParameterSet::to_s(GolombBitStream& stream) const {
  // The length of the bytes as they are now (an edit may have changed them).
  stream.write16n(static_cast<uint16_t>(bytes.size()));
  stream.write_bytes(bytes);
}

void ParameterSetVector::parse(GolombBitStream& stream, uint32_t count) {
  sets.clear();
  for (uint32_t i = 0; i < count; ++i) {
    sets.emplace_back();
    sets.back().parse(stream);
  }
}

void ParameterSetVector::to_s(GolombBitStream& stream) const {
  for (const ParameterSet& set : sets) set.to_s(stream);
}

void AVCC::clear() { *this = AVCC(); }

void AVCC::parse(GolombBitStream& stream) {
  clear();
  configurationVersion = stream.read8();
  AVCProfileIndication = stream.read8();
  profile_compatibility = stream.read8();
  AVCLevelIndication = stream.read8();
  lengthSizeMinusOne = stream.read8() & 0x03u;
  // The upper three bits are reserved: 0xE1 means one set. The picture parameter set count below
  // uses its whole byte.
  sequenceParameterSets.parse(stream, stream.read8() & 0x1Fu);
  pictureParameterSets.parse(stream, stream.read8());
  stream.read_bytes(stream.size(), rest);
}

void AVCC::to_s(GolombBitStream& stream) const {
  stream.write8(static_cast<uint8_t>(configurationVersion.value));
  stream.write8(static_cast<uint8_t>(AVCProfileIndication.value));
  stream.write8(static_cast<uint8_t>(profile_compatibility.value));
  stream.write8(static_cast<uint8_t>(AVCLevelIndication.value));
  stream.write8(static_cast<uint8_t>(0xFCu | (lengthSizeMinusOne.value & 0x03u)));
  // A parsed record holds at most 31 sequence parameter sets, so the mask loses nothing from it.
  stream.write8(static_cast<uint8_t>(0xE0u | (sequenceParameterSets.sets.size() & 0x1Fu)));
  sequenceParameterSets.to_s(stream);
  stream.write8(static_cast<uint8_t>(pictureParameterSets.sets.size()));
  pictureParameterSets.to_s(stream);
  stream.write_bytes(rest);
}

// Drops each 0x03 that follows two zeros: 00 00 03 01 becomes 00 00 01.
ByteArray removeEmulationPrevention(const ByteArray& nal) {
  ByteArray out;
  int zeros = 0;
  for (uint64_t i = 0; i < nal.size(); ++i) {
    const uint8_t b = nal[i];
    if (zeros >= 2 && b == 0x03) {
      // The count restarts at the dropped byte, so in 00 00 03 03 the second 03 is kept as data.
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.append8(b);
  }
  return out;
}

ByteArray insertEmulationPrevention(const ByteArray& rbsp) {
  ByteArray out;
  int zeros = 0;
  for (uint64_t i = 0; i < rbsp.size(); ++i) {
    const uint8_t b = rbsp[i];
    if (zeros >= 2 && b <= 0x03) {
      out.append8(0x03);
      zeros = 0;
    }
    // The byte just escaped counts toward the next run: five zeros become 00 00 03 00 00 03 00.
    zeros = b == 0 ? zeros + 1 : 0;
    out.append8(b);
  }
  return out;
}
