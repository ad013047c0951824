// The boxes of the movie and track structure: the root, moov, trak, mdia, minf, udta, meta, and the
// three headers (mvhd, tkhd, mdhd) with their creation time stamps.
#pragma once

#include <array>
#include <cstdint>

#include "mp4/box.h"

namespace MP4 {

// The whole file as a box of type "root" at depth -1.
class ROOT : public NestedBox {
public:
  explicit ROOT(uint64_t size) : NestedBox(-1, 0, size, fourcc("root"), nullptr) {}
  void dump() const override;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class FTYP : public BOX {
public:
  explicit FTYP(const BOX& header) : BOX(header) {}
};

class MDAT : public BOX {
public:
  explicit MDAT(const BOX& header) : BOX(header) {}
};

class MOOV : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class META : public NestedBoxWithVersion {
public:
  using NestedBoxWithVersion::NestedBoxWithVersion;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class UDTA : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

// "trak", and "RATR", the spatial-audio track inside the spatial-data uuid box.
class TRAK : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class MDIA : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

class MINF : public NestedBox {
public:
  using NestedBox::NestedBox;
  std::unique_ptr<BOX> allocChild(BOX& header) override;
};

// A header box whose payload starts with version, flags and a creation time (32 or 64 bits).
class TimedBox : public BOX {
public:
  explicit TimedBox(const BOX& header) : BOX(header) {}
  uint8_t version() const { return version_; }
  const std::array<uint8_t, 3>& flags() const { return flags_; }
  uint64_t timeStamp() const { return timeStamp_; }
  // Overwrites the creation time in the file (4 bytes for version 0, 8 for version 1); the file
  // position is restored.
  bool setTimeStamp(GLTK::FileIO& file, uint64_t value) const;

protected:
  // Reads version, flags and the creation time.
  void readPrefix(BinFile& file);
  // Reads a 32-bit field, or a 64-bit one for version 1.
  uint64_t readVersioned(BinFile& file) const;

  uint8_t version_ = 0;
  std::array<uint8_t, 3> flags_{};
  uint64_t timeStamp_ = 0;
};

class MVHD : public TimedBox {
public:
  using TimedBox::TimedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  float duration() const { return duration_; }    // seconds
  float timeScale() const { return timeScale_; }  // units per second

private:
  float duration_ = 0;
  float timeScale_ = 0;
};

class TKHD : public TimedBox {
public:
  using TimedBox::TimedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  // Integer parts of the 16.16 fixed-point width and height.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class MDHD : public TimedBox {
public:
  using TimedBox::TimedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  void dump() const override;
  uint64_t duration() const { return duration_; }
  uint32_t timeScale() const { return timeScale_; }

private:
  uint64_t duration_ = 0;
  uint32_t timeScale_ = 0;
};

}  // namespace MP4
