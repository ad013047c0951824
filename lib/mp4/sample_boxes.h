// The sample table boxes (stbl and below): sample descriptions with the H.264 and 16-bit PCM entries,
// time-to-sample, sample-to-chunk, sample sizes and the chunk-offset tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mp4/box.h"
#include "mp4/byte_array.h"

namespace MP4 {

class STBL : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class STSD : public NestedBoxWithVersion {
public:
  using NestedBoxWithVersion::NestedBoxWithVersion;
  void parseBox(BinFile& file, uint64_t limit) override;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
  uint32_t entryCount() const { return entryCount_; }

private:
  uint32_t entryCount_ = 0;
};

// Version and flags of a full box.
struct FullBoxPrefix {
  uint8_t version = 0;
  std::array<uint8_t, 3> flags{};
};

class STTS : public BOX {
public:
  struct SttsEntry {
    uint32_t sampleCount;
    uint32_t sampleDelta;
  };
  explicit STTS(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  const FullBoxPrefix& prefix() const { return prefix_; }
  uint32_t entryCount() const { return entryCount_; }
  // Only the entries that fit inside the box.
  const std::vector<SttsEntry>& entries() const { return entries_; }

private:
  FullBoxPrefix prefix_;
  uint32_t entryCount_ = 0;
  std::vector<SttsEntry> entries_;
};

class STSC : public BOX {
public:
  struct StscEntry {
    uint32_t firstChunk;
    uint32_t samplesPerChunk;
    uint32_t sampleDescriptionIndex;
  };
  explicit STSC(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  const FullBoxPrefix& prefix() const { return prefix_; }
  uint32_t entryCount() const { return entryCount_; }
  const std::vector<StscEntry>& entries() const { return entries_; }

private:
  FullBoxPrefix prefix_;
  uint32_t entryCount_ = 0;
  std::vector<StscEntry> entries_;
};

class STSZ : public BOX {
public:
  explicit STSZ(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  const FullBoxPrefix& prefix() const { return prefix_; }
  uint32_t sampleSize() const { return sampleSize_; }
  uint32_t sampleCount() const { return sampleCount_; }
  // Per-sample sizes, only when the sample size is 0, and only those that fit inside the box.
  const std::vector<uint32_t>& sampleSizes() const { return sampleSizes_; }
  uint64_t sampleTotal() const { return sampleTotal_; }

private:
  FullBoxPrefix prefix_;
  uint32_t sampleSize_ = 0;
  uint32_t sampleCount_ = 0;
  std::vector<uint32_t> sampleSizes_;
  uint64_t sampleTotal_ = 0;
};

// Chunk offsets are not loaded: editors stream through the table at its recorded file position.
class STCO : public BOX {
public:
  explicit STCO(const BOX& header) : BOX(header) {}
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  const FullBoxPrefix& prefix() const { return prefix_; }
  uint32_t entryCount() const { return entryCount_; }
  uint64_t tablePosition() const { return tablePosition_; }
  virtual uint32_t entrySize() const { return 4; }

private:
  FullBoxPrefix prefix_;
  uint32_t entryCount_ = 0;
  uint64_t tablePosition_ = 0;
};

class CO64 : public STCO {
public:
  using STCO::STCO;
  uint32_t entrySize() const override { return 8; }
};

class AVC1 : public NestedBox {
public:
  using NestedBox::NestedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

// The H.264 decoder configuration; its record is read by the parameter-set code on demand
// (avcc_box.cpp).
class AVCC : public BOX {
public:
  // Records beyond this are not loaded: 31 sequence and 255 picture parameter sets of 64 KiB each
  // stay below it.
  static constexpr uint64_t kMaxPayload = uint64_t{32} << 20;

  explicit AVCC(const BOX& header) : BOX(header) {}
  // A box not read from a file, for tests and editors that have the record in memory.
  explicit AVCC(const ByteArray& payload);

  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  const ByteArray& payload() const { return payload_; }

  // From the record's first SPS. False, with one console line, when the record or the SPS is bad.
  bool get_profile_idc_and_constrained_set1_flag(uint32_t& profile_idc, bool& constrained_set1_flag,
                                                 bool& fullRange) const;
  // out receives the record with the first SPS rewritten: constraint_set1_flag 1 and a VUI whose
  // video_full_range_flag is fullRange. The old values come back in oldFullRange and oldSet1.
  bool assign_fullRange_and_constrained_set1_flag(ByteArray& out, bool fullRange, bool& oldFullRange,
                                                  bool& oldSet1) const;

private:
  ByteArray payload_;
};

// The audio sample entries: sowt (16-bit little-endian PCM) and mp4a (AAC), read as the basic 28-byte
// form followed by child boxes (esds, SA3D).
class SOWT : public NestedBox {
public:
  using NestedBox::NestedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  uint16_t dataReferenceIndex() const { return dataReferenceIndex_; }
  uint16_t channelCount() const { return channelCount_; }
  uint16_t preDefined() const { return preDefined_; }
  uint16_t sampleSize() const { return sampleSize_; }
  uint32_t sampleRate() const { return sampleRate_; }  // the raw 16.16 word

private:
  uint16_t dataReferenceIndex_ = 0;
  uint16_t channelCount_ = 0;
  uint16_t preDefined_ = 0;
  uint16_t sampleSize_ = 0;
  uint32_t sampleRate_ = 0;
};

}  // namespace MP4
