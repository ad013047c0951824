// The maker-note walk: JPEG markers to the Exif segment, TIFF header, IFD0, EXIF IFD, MakerNote, the
// KESTO maker-note IFD and the product IFD, each located once and cached. Every read is bounds-checked
// against the attached copy, so no value from the file can move a read outside it.
#include "meta/exif_parser.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Pulls the camera's values out of a private copy of the attached bytes, and patches single SHORT
// values in a caller's own payload. An attach call comes first, since it sets the byte order, the
// TIFF base and the cached offsets, where 0 means not located yet. read16 and read32 advance one
// shared read position: a seek method puts it on an entry count, and find then consumes the count
// and the entries up to the match. Each further lookup therefore needs its own seek, which is
// cheap once the level is cached. Broken structure surfaces as ExifError, while an absent optional
// tag leaves its field as it was.
constexpr uint8_t kSignature[8] = {'K', 'e', 's', 't', 'o', 0, 0, 0};

// TIFF field type codes. A count is in units of the type: one byte for ASCII and UNDEFINED, two
// for SHORT, four for LONG, eight for both rationals. A rational therefore never fits an entry's
// four-byte value field, which then holds an offset instead.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kUndefined = 7;
constexpr uint16_t kSRational = 10;

}  // namespace

// The saved position goes on a stack inside the parser, so guards may nest but must end in reverse
// order. attachBytes empties that stack and must not run while a guard is alive.
ExifParser::PositionGuard::PositionGuard(ExifParser& parser) : parser_(parser) {
  parser_.positionStack_.push_back(parser_.position_);
}

ExifParser::PositionGuard::~PositionGuard() {
  parser_.position_ = parser_.positionStack_.back();
  parser_.positionStack_.pop_back();
}

// Null or zero-length input leaves an empty parser on which any read of a byte throws. The offsets
// are reset along with the data because they belong to the previous bytes.
void ExifParser::attachBytes(const uint8_t* bytes, uint64_t length) {
  data_.clear();
  if (bytes != nullptr && length > 0) data_.assign(bytes, bytes + length);
  position_ = 0;
  positionStack_.clear();
  bigEndian_ = true;
  tiffHeader_ = 0;
  ifd0_ = exif_ = makerNote_ = makerNoteIfd_ = product_ = 0;
  makerNoteOnly_ = false;
  subIFDs_[0] = subIFDs_[1] = 0;
  stripOffset_ = stripByteCount_ = 0;
  affine1Offset_ = affine1Length_ = affine2Offset_ = affine2Length_ = 0;
}

// Accepts two payload forms: a bare maker note that starts with the signature, or a complete TIFF
// structure whose header is at offset 0.
void ExifParser::attachRMKN(const uint8_t* bytes, uint64_t length) {
  attachBytes(bytes, length);
  if (data_.size() >= 8 && std::memcmp(data_.data(), kSignature, 8) == 0) {
    bigEndian_ = true;
    makerNoteOnly_ = true;
    // The entry count follows the eight signature bytes, but tiffHeader_ stays 0, so value offsets
    // in this form count from the start of the payload, signature included. Presetting the offset
    // also keeps seekToKESTOMakerNote away from the outer levels, which would throw here.
    makerNoteIfd_ = 8;
    return;
  }
  try {
    readTiffHeader(0);
  } catch (const ExifError&) {
    // readTiffHeader may already have set the header offset and byte order when it throws, so the
    // parser is emptied before the error goes on.
    attachBytes(nullptr, 0);
    throw;
  }
}

void ExifParser::readTiffHeader(uint64_t at) {
  position_ = at;
  tiffHeader_ = at;
  bigEndian_ = true;
  bigEndian_ = read16() == 0x4D4D;  // "MM"; anything else is taken as little-endian
  // Read in the order just chosen, so this also catches a wrong order mark: the bytes 2A 00 after
  // "MM" read as 0x2A00, not 42.
  if (read16() != 42) throw ExifError("Invalid TIFF-ID(0x002A).");
  ifd0_ = tiffHeader_ + read32();
  position_ = ifd0_;
}

void ExifParser::read(void* destination, uint64_t length, uint64_t position) const {
  // The position is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With 100 bytes, reading 4 at 98 fails because 4 > 2; reading 0 at 100 passes.
  if (position > data_.size() || length > data_.size() - position) throw ExifError("Invalid position");
  if (length > 0) std::memcpy(destination, data_.data() + position, length);
}

uint16_t ExifParser::read16() {
  uint8_t b[2];
  read(b, 2, position_);
  position_ += 2;
  return bigEndian_ ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t ExifParser::read32() {
  uint8_t b[4];
  read(b, 4, position_);
  position_ += 4;
  return bigEndian_ ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                    : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
}

// An entry is 12 bytes: tag, type, count and a four-byte field that holds either the value itself
// or its offset from the TIFF header. The field comes back as one number in the current byte
// order, so values shorter than four bytes still have to be picked out of it.
void ExifParser::readEntry(uint16_t& tag, uint16_t& type, uint32_t& count, uint32_t& value) {
  tag = read16();
  type = read16();
  count = read32();
  value = read32();
}

// Returns false only when the callback stopped the walk; an empty directory gives true. The
// callback runs with the read position already behind its entry, so one that reads elsewhere must
// restore the position if the walk is to go on.
bool ExifParser::enumEntry(uint32_t remaining, const EntryCallback& callback) {
  bool result = true;
  for (; remaining != 0; --remaining) {
    uint16_t tag, type;
    uint32_t count, value;
    readEntry(tag, type, count, value);
    result = callback(tag, type, count, value);
    if (!result) break;
  }
  return result;
}

// Stops at the first match, leaving the read position just behind that 12-byte entry. The update
// methods rely on this: position_ - 4 is the value field and position_ - 12 the start of the
// entry.
bool ExifParser::findEntry(uint32_t remaining, uint16_t tag, const FoundCallback& callback) {
  bool found = false;
  enumEntry(remaining, [&](uint16_t t, uint16_t type, uint32_t count, uint32_t value) {
    if (t != tag) return true;
    found = true;
    callback(t, type, count, value);
    return false;
  });
  return found;
}

bool ExifParser::find(uint16_t tag, const FoundCallback& callback) {
  const uint16_t count = read16();
  return findEntry(count, tag, callback);
}

void ExifParser::toString(uint16_t type, uint32_t count, uint32_t value, std::string& out) const {
  // Up to four bytes would be stored in the value field itself; from five on, the field is an
  // offset, which is the only form handled here.
  if ((type != kAscii && type != kUndefined) || count < 5) throw ExifError("Invalid Type: ASCII[>4] or UNDEF[>4] required.");
  const uint64_t at = tiffHeader_ + value;
  // A zero-length read only tests that the offset lies within the data, which keeps the
  // subtraction in the next check from wrapping.
  read(nullptr, 0, at);  // the checks before any allocation
  if (count > data_.size() - at) throw ExifError("Invalid position");
  // Copies all count bytes, including a terminator if one is stored, so a caller that compares the
  // text exactly has to allow for it.
  out.assign(reinterpret_cast<const char*>(data_.data() + at), count);
}

// A SHORT sits in the first two bytes of the field, which is the upper half in big-endian order:
// 00 02 00 00 reads as 0x00020000 and gives 2. Little-endian data is refused; shortInField handles
// both orders.
uint16_t ExifParser::toUINT16(uint32_t value) const {
  if (!bigEndian_) throw ExifError("bigEndian reqired.");
  return static_cast<uint16_t>(value >> 16);
}

void ExifParser::seekToIFD0() {
  if (makerNoteOnly_) throw ExifError("Only KESTO Meta");
  // Already set when attachRMKN took a TIFF payload, which has no JPEG markers to walk.
  if (ifd0_ != 0) {
    position_ = ifd0_;
    return;
  }
  // JPEG markers and lengths are big-endian whatever the TIFF data uses; readTiffHeader sets the
  // order for everything after it.
  bigEndian_ = true;
  position_ = 0;
  if (read16() != 0xFFD8) throw ExifError("SOI(0xFFD8) not found.");
  for (int markers = 0; markers < 32; ++markers) {
    const uint16_t marker = read16();
    if (marker == 0xFFD8) throw ExifError("Invalid SOI(0xFFD8) found.");
    if (marker == 0xFFD9) throw ExifError("Invalid EOI(0xFFD9) found.");
    if (marker == 0xFFDA) throw ExifError("Invalid SOS(0xFFDA) found.");
    if (marker == 0xFFFF) continue;
    if (marker < 0xFF00) throw ExifError("Unknown marker.");
    const uint16_t length = read16();
    // The length counts its own two bytes; anything shorter would walk backwards.
    if (length < 2) throw ExifError("Invalid segment length.");
    // position_ is already past the length field. For a marker at 2 with length 16, the position
    // is 6 and the next marker is expected at 20.
    const uint64_t end = position_ + length - 2;
    if (marker == 0xFFE1) {
      uint8_t id[6];
      read(id, 6, position_);
      if (std::memcmp(id, "Exif\0\0", 6) == 0) {
        // The segment's length is not applied to the TIFF data, which lets DNG_dummyHeader with
        // its 16-bit length stand in front of a larger DNG.
        readTiffHeader(position_ + 6);
        return;
      }
    }
    position_ = end;
  }
  throw ExifError("Exif(APP1) not found.");
}

void ExifParser::findOrThrow(uint16_t tag, const FoundCallback& callback, const char* message) {
  if (!find(tag, callback)) throw ExifError(message);
}

void ExifParser::seekToEXIF() {
  if (makerNoteOnly_) throw ExifError("Only KESTO Meta");
  if (exif_ != 0) {
    position_ = exif_;
    return;
  }
  seekToIFD0();
  uint32_t offset = 0;
  findOrThrow(0x8769, [&](uint16_t, uint16_t, uint32_t, uint32_t value) { offset = value; },
              "EXIF-IFD(0x8769) not found.");
  // Cached only after the entry was found, so a failed search leaves 0 and the next call walks
  // again. The following levels do the same.
  exif_ = tiffHeader_ + offset;
  position_ = exif_;
}

void ExifParser::seekToMakerNote() {
  if (makerNoteOnly_) throw ExifError("Only KESTO Meta");
  if (makerNote_ != 0) {
    position_ = makerNote_;
    return;
  }
  seekToEXIF();
  uint32_t offset = 0;
  findOrThrow(0x927C, [&](uint16_t, uint16_t, uint32_t, uint32_t value) { offset = value; },
              "MakerNote-IFD(0x927C) not found.");
  makerNote_ = tiffHeader_ + offset;
  position_ = makerNote_;
}

void ExifParser::seekToKESTOMakerNote() {
  if (makerNoteIfd_ != 0) {
    position_ = makerNoteIfd_;
    return;
  }
  seekToMakerNote();
  uint8_t signature[8];
  read(signature, 8, position_);
  if (std::memcmp(signature, kSignature, 8) != 0) throw ExifError("Not a KESTO image.");
  position_ += 8;
  makerNoteIfd_ = position_;
}

void ExifParser::seekToOMNIRA() {
  if (product_ != 0) {
    position_ = product_;
    return;
  }
  seekToKESTOMakerNote();
  uint32_t offset = 0;
  findOrThrow(0x4001, [&](uint16_t, uint16_t, uint32_t, uint32_t value) { offset = value; },
              "OMNIRA-IFD(0x4001) not found.");
  product_ = tiffHeader_ + offset;
  position_ = product_;
}

void ExifParser::seekToSubIFD(int index) {
  const uint32_t offset = (index == 0 || index == 1) ? subIFDs_[index] : 0;
  // The offsets are filled in by attachDNG alone, so after the other attach calls this throws for
  // either index.
  if (offset == 0) throw ExifError("Only attachDNG() or No SubIFDs entry.");
  position_ = tiffHeader_ + offset;
}

uint32_t ExifParser::valueAt(uint64_t offsetFromTiff) {
  position_ = tiffHeader_ + offsetFromTiff;
  return read32();
}

float ExifParser::rationalAt(uint32_t value, unsigned index, bool isSigned) {
  // Runs inside find callbacks, so the position behind the entry is restored after reading the
  // value elsewhere. Index 1 starts 8 bytes after index 0, and the 64-bit sum cannot wrap.
  PositionGuard guard(*this);
  const uint32_t numerator = valueAt(uint64_t{value} + 8u * index);
  const uint32_t denominator = read32();
  const float n = isSigned ? static_cast<float>(static_cast<int32_t>(numerator)) : static_cast<float>(numerator);
  const float d = static_cast<float>(denominator);
  // IEEE division by zero without relying on the operation itself: x/0 is ±inf, 0/0 is NaN.
  if (denominator == 0) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return n == 0 ? std::numeric_limits<float>::quiet_NaN() : (n > 0 ? kInf : -kInf);
  }
  return n / d;
}

// Fills the record level by level, seeking before each lookup. A malformed entry throws midway,
// leaving the record partly filled.
void ExifParser::readOMNIRA(OMNIRA& record) {
  record.clear();
  // A bare maker note has no IFD0, so model and software are not looked up in that form.
  if (!makerNoteOnly_) {
    seekToIFD0();
    find(0x0110, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
      toString(type, count, value, record.model);
    });
    seekToIFD0();
    find(0x0131, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
      toString(type, count, value, record.software);
    });
  }

  const auto text = [&](uint16_t tag, std::string& out) {
    seekToKESTOMakerNote();
    find(tag, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) { toString(type, count, value, out); });
  };
  const auto shortValue = [&](bool product, uint16_t tag, int32_t& out) {
    if (product) {
      seekToOMNIRA();
    } else {
      seekToKESTOMakerNote();
    }
    find(tag, [&](uint16_t, uint16_t, uint32_t, uint32_t value) { out = toUINT16(value); });
  };
  const auto center = [&](uint16_t tag, OMNIRA::STITCHING::Point& out, const char* message) {
    seekToOMNIRA();
    find(tag, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
      if (type != kShort || count != 2) throw ExifError(message);
      out.x = toUINT16(value);
      // The second SHORT is the lower half of the field: 0x02D00168 gives x = 720 and y = 360.
      // toUINT16 has already refused little-endian data by this point.
      out.y = static_cast<int32_t>(value & 0xFFFF);
    });
  };

  text(0x0002, record.version);
  text(0x0005, record.serialNumber);
  shortValue(false, 0x1000, record.vQuality);
  shortValue(true, 0x0001, record.type);
  shortValue(true, 0x0002, record.hdr);

  seekToOMNIRA();
  find(0x0003, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kSRational || count != 2) throw ExifError("Invalid entry for Zenith(0x0003): SRATIONAL[2] required.");
    record.roll = rationalAt(value, 0, true);
    record.pitch = rationalAt(value, 1, true);
  });
  seekToOMNIRA();
  find(0x0004, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kRational || count != 1) throw ExifError("Invalid entry for Compass(0x0004): RATIONAL[1] required.");
    record.yaw = rationalAt(value, 0, false);
    // Needs roll and pitch, so the zenith entry has to be read before this one.
    record.attachCompass();
  });

  shortValue(true, 0x0005, record.aAcc);
  shortValue(true, 0x0007, record.adjZenith);

  int32_t stabilize = record.stabilize;
  bool stabilizeFound = false;
  seekToOMNIRA();
  find(0x1014, [&](uint16_t, uint16_t, uint32_t, uint32_t value) {
    stabilize = toUINT16(value);
    stabilizeFound = true;
  });
  if (stabilizeFound) {
    const int32_t mode = stabilize & 7;
    // Mode 2 counts as no stabilization and clears the whole value, bit 3 included: 10 becomes 0.
    // Other values are kept, so 13 (bit 3 plus mode 5) stays 13 and sets all three flags, while 8
    // stays 8 with all of them false.
    record.stabilize = mode == 2 ? 0 : stabilize;
    record.stabilizeYaw = mode == 1 || mode == 3 || mode == 4 || mode == 5;
    record.stabilizeLockDir = mode == 3 || mode == 5;
    record.stabilizeOn = (record.stabilize & 7) != 0;
  }

  shortValue(true, 0x0203, record.stitching.convertVersion);
  center(0x0204, record.stitching.fishImgCenter,
         "Invalid entry for StitchingFishImgCenter(0x0204): SHORT[2] required.");
  center(0x0205, record.stitching.fishMovCenter,
         "Invalid entry for StitchingFishMovCenter(0x0205): SHORT[2] required.");
  seekToOMNIRA();
  find(0x0206, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kRational || count != 1) {
      throw ExifError("Invalid entry for StitchingSamplingRate(0x0206): RATIONAL[1] required.");
    }
    record.stitching.samplingRate = rationalAt(value, 0, false);
  });
}

uint16_t ExifParser::shortInField(uint32_t value) const {
  // read32 put the field's bytes into a number; a SHORT sits in the field's first two bytes.
  return bigEndian_ ? static_cast<uint16_t>(value >> 16) : static_cast<uint16_t>(value & 0xFFFF);
}

// Writes all four bytes of a value field, clearing the half that a single SHORT does not use.
void ExifParser::writeShort(uint8_t* field, uint16_t value, bool bigEndian) {
  field[0] = static_cast<uint8_t>(bigEndian ? value >> 8 : value);
  field[1] = static_cast<uint8_t>(bigEndian ? value : value >> 8);
  field[2] = 0;
  field[3] = 0;
}

// The parser works on a copy, but its offsets hold for the caller's buffer too, so the write goes
// straight to bytes. The entry is checked before anything is written, and a payload without the
// tag is left unchanged.
void ExifParser::updateProjectionType(uint8_t* bytes, uint64_t length, PROJECTION_TYPE type) {
  try {
    ExifParser parser;
    parser.attachRMKN(bytes, length);
    parser.seekToOMNIRA();
    const bool found = parser.find(0x0001, [](uint16_t, uint16_t t, uint32_t count, uint32_t) {
      if (t != kShort || count != 1) throw ExifError("invalid entry");
    });
    if (found) writeShort(bytes + parser.position_ - 4, static_cast<uint16_t>(type), parser.bigEndian_);
  } catch (const ExifError&) {
    throw ExifError("ProjectionType override failed.");
  }
}

void ExifParser::updateSphereAdjZenith(uint8_t* bytes, uint64_t length, TOPBOTTOM_CORRECTION_TYPE type) {
  try {
    ExifParser parser;
    parser.attachRMKN(bytes, length);
    parser.seekToOMNIRA();
    uint16_t current = 0;
    const bool found = parser.find(0x0007, [&](uint16_t, uint16_t t, uint32_t count, uint32_t value) {
      if (t != kShort || count != 1) throw ExifError("invalid entry");
      current = parser.shortInField(value);
    });
    if (!found) return;
    // A camera that already corrected the picture keeps saying so when the stitcher did not.
    const int32_t written = (type == 0 && current == 1) ? 1 : type;
    writeShort(bytes + parser.position_ - 4, static_cast<uint16_t>(written), parser.bigEndian_);
  } catch (const ExifError&) {
    throw ExifError("SphereAdjZenith override failed.");
  }
}

void ExifParser::updateVideoStabilization(uint8_t* bytes, uint64_t length, VIDEO_STABILIZATION value) {
  // Neither "none" nor "not recorded" overwrites what the camera stored.
  if (value == 0 || value == -1) return;
  try {
    ExifParser parser;
    parser.attachRMKN(bytes, length);
    parser.seekToOMNIRA();
    const bool found = parser.find(0x1014, [](uint16_t, uint16_t t, uint32_t count, uint32_t) {
      if (t != kShort || count != 1) throw ExifError("invalid entry");
    });
    if (found) {
      writeShort(bytes + parser.position_ - 4, static_cast<uint16_t>(value), parser.bigEndian_);
      return;
    }
    // Older firmware recorded the stabilization as three SRATIONALs under 0x0109; that entry becomes
    // the SHORT 0x1014 in place, so the payload keeps its size.
    parser.seekToOMNIRA();
    const bool legacy = parser.find(0x0109, [](uint16_t, uint16_t t, uint32_t count, uint32_t) {
      if (t != kSRational || count != 3) throw ExifError("invalid entry");
    });
    if (!legacy) return;
    uint8_t* entry = bytes + parser.position_ - 12;
    const bool be = parser.bigEndian_;
    // writeShort also zeroes the two bytes after its value, so the fields must be written in
    // ascending order. Value 8 in big-endian order gives 10 14 00 03 00 00 00 01 00 08 00 00. The
    // entry keeps its place in the directory, which the linear search in findEntry accepts.
    writeShort(entry, 0x1014, be);
    writeShort(entry + 2, kShort, be);
    const uint32_t one = 1;
    for (int i = 0; i < 4; ++i) entry[4 + i] = static_cast<uint8_t>(be ? one >> (24 - 8 * i) : one >> (8 * i));
    writeShort(entry + 8, static_cast<uint16_t>(value), be);
    std::printf("Overwrite VideoStabilization(%04x) into %04x.\n", 0x1014, 0x0109);
    std::fflush(stdout);
  } catch (const ExifError&) {
    throw ExifError("VideoStabilization override failed.");
  }
}

void ExifParser::attachDNG(const uint8_t* bytes, uint64_t length) {
  attachBytes(bytes, length);
  // Rejects a file without the KESTO maker note before anything else is read. It moves the read
  // position, hence the seek back to IFD0.
  seekToKESTOMakerNote();
  seekToIFD0();

  uint32_t subIFDs = 0;
  if (!find(0x014A, [&](uint16_t, uint16_t, uint32_t count, uint32_t value) {
        if (count != 2) throw ExifError("Invalid 0th SubIFDs. require length = 2");
        subIFDs = value;
      })) {
    throw ExifError("SubIFDs(0x014A) not found.");
  }
  {
    PositionGuard guard(*this);
    // Two offsets do not fit in the value field, so it points to an array; read32 then continues
    // with the second element.
    subIFDs_[0] = valueAt(subIFDs);
    subIFDs_[1] = read32();
  }

  bool strip = false, bytesCount = false;
  seekToSubIFD(1);
  strip = find(0x0111, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kLong || count != 1) throw ExifError("Invalid StripOffSets(0x0111)");
    stripOffset_ = value;
  });
  // The previous find stopped behind its match, so the search restarts to find this tag wherever
  // it stands.
  seekToSubIFD(1);
  bytesCount = find(0x0117, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kLong || count != 1) throw ExifError("Invalid StripByteCounts(0x0117)");
    stripByteCount_ = value;
  });
  if (!strip || !bytesCount) throw ExifError("SubIFDs[1] of StripOffSets(0x0111), StripByteCounts(0x0117) not found.");

  seekToOMNIRA();
  const bool table1 = find(0x0201, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kUndefined) throw ExifError("Invalid StitchingAffineTable1(0x0201)");
    affine1Offset_ = value;
    affine1Length_ = count;
  });
  seekToOMNIRA();
  const bool table2 = find(0x0202, [&](uint16_t, uint16_t type, uint32_t count, uint32_t value) {
    if (type != kUndefined) throw ExifError("Invalid StitchingAffineTable2(0x0202)");
    affine2Offset_ = value;
    affine2Length_ = count;
  });
  if (!table1 || !table2) {
    throw ExifError("TavrelIFD of StitchingAffineTable1(0x0201), StitchingAffineTable2(0x0202) not found.");
  }
}

// Expects the read position on an entry count, so a seek must come before each call.
void ExifParser::dump(const char* label) {
  const uint16_t count = read16();
  std::printf("\n%s (%u)\n", label, unsigned{count});
  int index = 0;
  enumEntry(count, [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    std::printf("%3d: %04X %04X %08X %08X\n", index++, unsigned{tag}, unsigned{type}, n, value);
    return true;
  });
  std::fflush(stdout);
}

void ExifParser::dumpRMKN() {
  if (data_.empty()) return;
  if (!makerNoteOnly_) {
    seekToIFD0();
    dump("IFD0");
    seekToEXIF();
    dump("EXIF");
  } else {
    std::printf("*** KESTO MakerNote ONLY ***\n");
  }
  seekToKESTOMakerNote();
  dump("MakerNote");
  seekToOMNIRA();
  dump("TAVREL");
  // Present only after attachDNG; seekToSubIFD would throw otherwise.
  if (subIFDs_[0] != 0) {
    seekToSubIFD(0);
    dump("SubIFDs[0]");
  }
  if (subIFDs_[1] != 0) {
    seekToSubIFD(1);
    dump("SubIFDs[1]");
  }
  OMNIRA record;
  readOMNIRA(record);
  record.dump();
}
