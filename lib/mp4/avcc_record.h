// The H.264 decoder configuration record (the payload of an "avcC" box) and the length-prefixed
// parameter sets it carries.
#pragma once

#include <cstdint>
#include <deque>

#include "mp4/golomb_stream_entity.h"

// One parameter set NAL unit with its 16-bit length.
class ParameterSet : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override;
  void to_s(GolombBitStream& stream) const override;

  BitData<16> length;
  ByteArray bytes;
};

class ParameterSetVector : public GolombStreamEntity {
public:
  void clear() override { sets.clear(); }
  void parse(GolombBitStream& stream) override { parse(stream, 0); }
  void parse(GolombBitStream& stream, uint32_t count);
  void to_s(GolombBitStream& stream) const override;

  std::deque<ParameterSet> sets;
};

class AVCC : public GolombStreamEntity {
public:
  void clear() override;
  void parse(GolombBitStream& stream) override;
  // The counts and lengths come from the lists as they are now.
  void to_s(GolombBitStream& stream) const override;

  BitData<8> configurationVersion;
  BitData<8> AVCProfileIndication;
  BitData<8> profile_compatibility;
  BitData<8> AVCLevelIndication;
  BitData<2> lengthSizeMinusOne;  // written back with the six reserved bits set
  ParameterSetVector sequenceParameterSets;
  ParameterSetVector pictureParameterSets;
  ByteArray rest;  // whatever follows the last picture parameter set, kept verbatim
};

// The SPS bytes as the bit reader must see them: an encoder inserts 0x03 after two zero bytes when the
// next byte would be 0 … 3, and those bytes are no part of the syntax.
ByteArray removeEmulationPrevention(const ByteArray& nal);
// The reverse, for bytes written from the syntax.
ByteArray insertEmulationPrevention(const ByteArray& rbsp);
