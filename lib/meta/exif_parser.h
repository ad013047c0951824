// Reads the camera's values out of its EXIF maker note (in a JPEG, in a movie's RMKN box, or in a DNG)
// and patches three of them in place inside an RMKN payload. Every failure throws an ExifError that
// carries the message text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Bytes that are not what the parser needs; what() is the message text.
class ExifError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ExifParser {
public:
  // Projection of the recorded picture (maker-note tag 0x0001); 0 means none recorded.
  enum PROJECTION_TYPE : int32_t {
    PROJECTION_NONE = 0,
    PROJECTION_EQUIRECTANGULAR = 1,
    PROJECTION_DUAL_FISHEYE = 2,
  };
  // Top/bottom (zenith) correction, tag 0x0007; carried; only 0 and 1 have a meaning here (see updateSphereAdjZenith).
  enum TOPBOTTOM_CORRECTION_TYPE : int32_t {
    TOPBOTTOM_CORRECTION_NOT_RECORDED = -1,
    TOPBOTTOM_CORRECTION_NONE = 0,
    TOPBOTTOM_CORRECTION_APPLIED = 1,
  };
  // Tag 0x1014: bits 0-2 the yaw mode (1, 4 yaw stabilization; 3, 5 locked direction), bit 3 image
  // stabilization; -1 not recorded.
  enum VIDEO_STABILIZATION : int32_t {
    VIDEO_STABILIZATION_NOT_RECORDED = -1,
    VIDEO_STABILIZATION_NONE = 0,
    VIDEO_STABILIZATION_YAW = 1,
    VIDEO_STABILIZATION_LOCK_DIRECTION = 3,
    VIDEO_STABILIZATION_YAW_2 = 4,
    VIDEO_STABILIZATION_LOCK_DIRECTION_2 = 5,
    VIDEO_STABILIZATION_IMAGE = 8,
  };

  // The camera's values; a plain value record.
  struct OMNIRA {
    struct STITCHING {
      struct Point {
        int32_t x = 0;
        int32_t y = 0;
      };
      int32_t convertVersion = -1;
      Point fishImgCenter;
      Point fishMovCenter;
      float samplingRate = 0;
      bool isValid() const;
    };

    std::string model;
    std::string software;
    std::string version;
    std::string serialNumber;
    int32_t type = 0;
    int32_t hdr = 0;
    float roll;
    float pitch;
    float yaw;
    int32_t aAcc = 0;
    float compass;
    int32_t adjZenith = -1;
    int32_t stabilize = -1;
    bool stabilizeYaw = false;
    bool stabilizeLockDir = false;
    bool stabilizeOn = false;
    int32_t vQuality = 0;
    STITCHING stitching;

    OMNIRA() { clear(); }
    // Defaults for everything except model and software.
    void clear();
    // compass from roll, pitch and yaw: the heading, corrected when the camera points steeply up or down.
    void attachCompass();
    void dump() const;
  };

  // SOI, APP1 of length 0xFFFF, "Exif", 0, 0: put in front of a DNG so that the JPEG walk finds its
  // TIFF header at offset 12.
  static constexpr std::array<uint8_t, 12> DNG_dummyHeader = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF,
                                                              0x45, 0x78, 0x69, 0x66, 0x00, 0x00};

  using EntryCallback = std::function<bool(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)>;
  using FoundCallback = std::function<void(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)>;

  ExifParser() = default;
  virtual ~ExifParser() = default;
  ExifParser(const ExifParser&) = delete;
  ExifParser& operator=(const ExifParser&) = delete;

  // Each attach discards the previous bytes and every cached position.
  void attachBytes(const uint8_t* bytes, uint64_t length);
  void attachRMKN(const uint8_t* bytes, uint64_t length);
  // bytes start with DNG_dummyHeader.
  void attachDNG(const uint8_t* bytes, uint64_t length);

  // Reading primitives.
  void read(void* destination, uint64_t length, uint64_t position) const;
  uint16_t read16();
  uint32_t read32();
  void readEntry(uint16_t& tag, uint16_t& type, uint32_t& count, uint32_t& value);
  bool enumEntry(uint32_t remaining, const EntryCallback& callback);
  bool findEntry(uint32_t remaining, uint16_t tag, const FoundCallback& callback);
  // Reads the entry count at the read position and looks for the first entry with this tag.
  bool find(uint16_t tag, const FoundCallback& callback);
  void toString(uint16_t type, uint32_t count, uint32_t value, std::string& out) const;
  uint16_t toUINT16(uint32_t value) const;

  // Each leaves the read position at the level's entry count (or signature), caching it.
  void seekToIFD0();
  void seekToEXIF();
  void seekToMakerNote();
  void seekToKESTOMakerNote();
  void seekToOMNIRA();
  void seekToSubIFD(int index);

  void readOMNIRA(OMNIRA& record);

  // In-place updates of an RMKN payload; length is what may be read from bytes.
  static void updateProjectionType(uint8_t* bytes, uint64_t length, PROJECTION_TYPE type);
  static void updateSphereAdjZenith(uint8_t* bytes, uint64_t length, TOPBOTTOM_CORRECTION_TYPE type);
  static void updateVideoStabilization(uint8_t* bytes, uint64_t length, VIDEO_STABILIZATION value);

  // Dumps to standard output.
  void dump(const char* label);
  void dumpRMKN();

  uint64_t position() const { return position_; }
  void setPosition(uint64_t position) { position_ = position; }
  bool bigEndian() const { return bigEndian_; }
  bool makerNoteOnly() const { return makerNoteOnly_; }
  uint64_t tiffHeaderOffset() const { return tiffHeader_; }
  uint64_t size() const { return data_.size(); }
  const uint8_t* data() const { return data_.data(); }

  // Values located by attachDNG (raw, as stored).
  uint32_t subIFD(int index) const { return subIFDs_[index & 1]; }
  uint32_t stripOffset() const { return stripOffset_; }
  uint32_t stripByteCount() const { return stripByteCount_; }
  uint32_t affineTable1Offset() const { return affine1Offset_; }
  uint32_t affineTable1Length() const { return affine1Length_; }
  uint32_t affineTable2Offset() const { return affine2Offset_; }
  uint32_t affineTable2Length() const { return affine2Length_; }

private:
  // Saves the read position and restores it when the scope ends, also when a read throws.
  class PositionGuard {
  public:
    explicit PositionGuard(ExifParser& parser);
    ~PositionGuard();
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

  private:
    ExifParser& parser_;
  };

  void readTiffHeader(uint64_t at);
  uint32_t valueAt(uint64_t offsetFromTiff);
  float rationalAt(uint32_t value, unsigned index, bool isSigned);
  uint16_t shortInField(uint32_t value) const;
  void findOrThrow(uint16_t tag, const FoundCallback& callback, const char* message);
  static void writeShort(uint8_t* field, uint16_t value, bool bigEndian);

  std::vector<uint8_t> data_;
  uint64_t position_ = 0;
  std::vector<uint64_t> positionStack_;
  bool bigEndian_ = true;
  uint64_t tiffHeader_ = 0;
  uint64_t ifd0_ = 0;
  uint64_t exif_ = 0;
  uint64_t makerNote_ = 0;
  uint64_t makerNoteIfd_ = 0;
  uint64_t product_ = 0;
  bool makerNoteOnly_ = false;
  uint32_t subIFDs_[2] = {0, 0};
  uint32_t stripOffset_ = 0;
  uint32_t stripByteCount_ = 0;
  uint32_t affine1Offset_ = 0;
  uint32_t affine1Length_ = 0;
  uint32_t affine2Offset_ = 0;
  uint32_t affine2Length_ = 0;
};
