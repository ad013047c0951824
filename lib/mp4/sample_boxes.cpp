// Payloads and dump lines of the sample table boxes. Tables are read only as far as they fit inside
// their box and the file, whatever their entry count says.
#include "mp4/sample_boxes.h"

#include "gltk/console.h"
#include "mp4/bin_file.h"

namespace MP4 {

namespace {

FullBoxPrefix readPrefix(BinFile& file) {
  FullBoxPrefix prefix;
  prefix.version = file.read8();
  file.readBytes(prefix.flags.data(), prefix.flags.size());
  return prefix;
}

}  // namespace

// The children are bounded by limit, not by entryCount_, which is only stored. A wrong count
// therefore does not change which entries are read.
void STSD::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.readBytes(versionAndFlags_.data(), versionAndFlags_.size());
  entryCount_ = file.read32();
  parseChildren(file, limit);
}

void STTS::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  prefix_ = readPrefix(file);
  entryCount_ = file.read32();
  // The table can come back shorter than entryCount_ says, so the vector is sized from the bytes
  // actually read and entries_.size() may be below entryCount(). Both loop indexes stay inside the
  // table as long as its length is a multiple of 8.
  const std::vector<uint8_t> table = file.readTable(entryCount_, 8);
  entries_.reserve(table.size() / 8);
  for (size_t i = 0; i < table.size(); i += 8) entries_.push_back({be32(&table[i]), be32(&table[i + 4])});
}

// Prints the count declared in the box, which can be larger than the number of entries loaded.
void STTS::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls entryCount=%d >\n", indent().c_str(), basicTag().c_str(),
                     static_cast<int>(entryCount_));
}

void STSC::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  prefix_ = readPrefix(file);
  entryCount_ = file.read32();
  const std::vector<uint8_t> table = file.readTable(entryCount_, 12);
  entries_.reserve(table.size() / 12);
  for (size_t i = 0; i < table.size(); i += 12) {
    entries_.push_back({be32(&table[i]), be32(&table[i + 4]), be32(&table[i + 8])});
  }
}

void STSC::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls entryCount=%d >\n", indent().c_str(), basicTag().c_str(),
                     static_cast<int>(entryCount_));
}

void STSZ::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  prefix_ = readPrefix(file);
  sampleSize_ = file.read32();
  sampleCount_ = file.read32();
  // A non-zero size applies to the whole track and no table is read: size 4 and count 1000 give a
  // total of 4000 and leave sampleSizes_ empty. The product is taken in 64 bits because two 32-bit
  // factors can exceed 32.
  if (sampleSize_ != 0) {
    sampleTotal_ = uint64_t{sampleSize_} * sampleCount_;
    return;
  }
  const std::vector<uint8_t> table = file.readTable(sampleCount_, 4);
  sampleSizes_.reserve(table.size() / 4);
  // The total sums only the sizes that were read, so it falls short of the track's real size when
  // the table is cut off.
  for (size_t i = 0; i < table.size(); i += 4) {
    sampleSizes_.push_back(be32(&table[i]));
    sampleTotal_ += sampleSizes_.back();
  }
}

void STSZ::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls sampleSize=%d sample_count=%d sample_total=%llu >\n", indent().c_str(),
                     basicTag().c_str(), static_cast<int>(sampleSize_), static_cast<int>(sampleCount_),
                     static_cast<unsigned long long>(sampleTotal_));
}

void STCO::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  prefix_ = readPrefix(file);
  entryCount_ = file.read32();
  // The position just after the count is the first entry. CO64 inherits this parse unchanged, so
  // code that walks the table must step by entrySize(), 4 or 8 bytes.
  tablePosition_ = file.position();
}

void STCO::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls indexes=%u >\n", indent().c_str(), basicTag().c_str(), entryCount_);
}

void AVC1::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.skip(78);  // the visual sample entry fields
  parseChildren(file, limit);
}

// The fixed fields add up to 28 bytes: 6 + 2 + 2 + 6 + 2 + 2 + 2 + 2 + 4. Child boxes start right
// after them, except in the longer mp4a versions below.
void SOWT::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  file.skip(6);  // reserved
  dataReferenceIndex_ = file.read16();
  const uint16_t version = file.read16();
  file.skip(6);  // revision level, vendor
  channelCount_ = file.read16();
  sampleSize_ = file.read16();
  preDefined_ = file.read16();
  file.skip(2);
  sampleRate_ = file.read32();
  if (is(fourcc("mp4a"))) {
    // QuickTime's sound description versions 1 and 2 carry 16 and 36 more bytes before the boxes; a
    // version this reader does not know keeps its boxes unread.
    if (version == 1) {
      file.skip(16);
    } else if (version == 2) {
      file.skip(36);
    } else if (version != 0) {
      // The fields read so far stay valid but there are no children, and appendAmbisonicMarking
      // refuses an entry without children.
      return;
    }
  }
  parseChildren(file, limit);
}

void SOWT::dump() const {
  // The rate is printed as the raw 16.16 word in hex, so 48000 Hz shows as bb800000.
  GLTK::Console::out(
      L"MP4: %ls<%ls data_reference_index=%u channel_count=%u sample_size=%u pre_defined=%u samplelate=%x>\n",
      indent().c_str(), basicTag().c_str(), unsigned{dataReferenceIndex_}, unsigned{channelCount_},
      unsigned{sampleSize_}, unsigned{preDefined_}, sampleRate_);
  dumpChildren();
}

}  // namespace MP4
