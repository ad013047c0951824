// The spatial-sound window and the RATR description rebuilt for it. Every byte is read from the file
// within the box it belongs to; a box that does not hold what its rewrite needs fails the rebuild.
#include "mp4/spatial_sound.h"

#include <cmath>
#include <cstring>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/spatial_data.h"
#include "mp4/uuid_box.h"

namespace MP4 {

namespace {

// Reads count bytes at offset of box, only when they lie inside it.
bool readInside(GLTK::FileIO& file, const BOX& box, uint64_t offset, void* bytes, uint64_t count) {
  if (offset > box.size() || count > box.size() - offset) return false;
  return file.seek_set(box.start() + offset) && file.read(bytes, count) == static_cast<int64_t>(count);
}

bool isSpatialContainer(const BOX* box) {
  const auto* uuid = dynamic_cast<const UUID*>(box);
  return uuid != nullptr && uuid->hasIdentifier(SpatialData::_UUID);
}

// trunc(seconds × scale) × frame bytes; false when it leaves the 32-bit window.
bool windowByte(double seconds, uint32_t timeScale, uint32_t sampleSize, uint64_t& out) {
  // A negative time counts as 0. For example, 1.5 seconds at a time scale of 48000 with 8-byte
  // frames gives 72000 frames, which is byte 576000.
  const double frames = std::trunc(std::max(0.0, seconds) * timeScale);
  if (!(frames < 4294967296.0)) return false;
  out = static_cast<uint64_t>(frames) * sampleSize;
  return true;
}

// WAV fields are little-endian, while the multi-byte appends of ByteArray write the big-endian
// order of boxes.
void put16le(ByteArray& b, uint16_t v) {
  b.append8(static_cast<uint8_t>(v));
  b.append8(static_cast<uint8_t>(v >> 8));
}
void put32le(ByteArray& b, uint32_t v) {
  put16le(b, static_cast<uint16_t>(v));
  put16le(b, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void SpatialSound::clear() {
  description_.clear();
  sampleSize_ = chunkCount_ = sampleCount_ = tailBytes_ = start_ = end_ = 0;
  attached_ = false;
}

bool SpatialSound::attach(const std::wstring& path, double startSeconds, double endSeconds) {
  clear();
  if (startSeconds <= 0 && endSeconds < 0) return true;
  if (endSeconds >= 0 && startSeconds > endSeconds) return false;
  Container container;
  if (!container.attach(path)) return false;

  const BOX* data = nullptr;
  container.find("uuid.RADT", [&](const BOX& box) {
    if (box.size() < 9 || !isSpatialContainer(box.parent())) return true;
    data = &box;
    return false;
  });
  if (data == nullptr) return false;
  const uint64_t fileLength = container.root()->size();
  if (data->payloadStart() > fileLength) return false;
  // Only the samples the file really holds are available.
  const uint64_t available = std::min(data->size() - data->headerSize(), fileLength - data->payloadStart());
  dataBase_ = data->payloadStart();

  // The time scale is taken as frames per second and the stsz sample size as the bytes of one
  // frame over all channels. A stsz size of 0 means that samples have sizes of their own, which
  // the byte arithmetic below cannot handle, so the window is refused.
  uint32_t timeScale = 0;
  container.find("uuid.RATR.mdia.mdhd", [&](const BOX& box) {
    if (box.size() < 9) return true;
    if (const auto* mdhd = dynamic_cast<const MDHD*>(&box)) timeScale = mdhd->timeScale();
    return false;
  });
  container.find("uuid.RATR.mdia.minf.stbl.stsz", [&](const BOX& box) {
    if (box.size() < 9) return true;
    if (const auto* stsz = dynamic_cast<const STSZ*>(&box)) sampleSize_ = stsz->sampleSize();
    return false;
  });
  if (timeScale == 0 || sampleSize_ == 0) {
    GLTK::Console::out(L"No Spatial Metadata.\n");
    sampleSize_ = 0;
    return false;
  }

  uint64_t start = 0;
  uint64_t end = available;
  if (!windowByte(startSeconds, timeScale, sampleSize_, start) || start > available) return false;
  if (endSeconds >= 0 && (!windowByte(endSeconds, timeScale, sampleSize_, end) || end > available)) return false;
  // Offsets inside the window are 32-bit.
  if (end < start || end > UINT32_MAX) return false;
  const uint64_t length = end - start;
  // Ends computed from seconds fall on whole frames, so this fails just when the end is the
  // default one and the stored samples stop inside a frame.
  if (length % sampleSize_ != 0) return false;
  const uint64_t chunkBytes = uint64_t{sampleSize_} * kChunkFrames;
  start_ = static_cast<uint32_t>(start);
  end_ = static_cast<uint32_t>(end);
  sampleCount_ = static_cast<uint32_t>(length / sampleSize_);
  // The + 1 counts the shorter chunk at the end. 576000 bytes of 8-byte frames, in chunks of 12288
  // bytes, make 46 full chunks and a tail of 10752 bytes, so 47 chunks.
  chunkCount_ = static_cast<uint32_t>(length / chunkBytes + 1);
  tailBytes_ = static_cast<uint32_t>(length % chunkBytes);

  // The rebuild reads the counts and sizes set above, so it has to come last. Only its success
  // sets attached_.
  GLTK::FileIO::open(path, [&](GLTK::FileIO& file) { attached_ = buildTrimmedRATR(container, file); });
  return attached_;
}

bool SpatialSound::buildTrimmedRATR(const Container& container, GLTK::FileIO& file) {
  description_.clear();
  const BOX* track = nullptr;
  container.find("uuid.RATR", [&](const BOX& box) {
    if (box.size() < 9 || !isSpatialContainer(box.parent())) return true;
    track = &box;
    return false;
  });
  if (track == nullptr) return false;
  uint64_t written = 0;
  if (!copyBox(file, *track, description_, written)) {
    description_.clear();
    return false;
  }
  return true;
}

bool SpatialSound::copyBox(GLTK::FileIO& file, const BOX& box, ByteArray& bytes, uint64_t& written) const {
  const auto* nested = dynamic_cast<const NestedBox*>(&box);
  // dinf and stsd are copied whole. The code below writes just a size, a type and the children, so
  // the version, flags and entry count that stsd, and dref inside dinf, hold ahead of their
  // entries would be lost.
  if (nested == nullptr || !nested->hasChild() || box.is(fourcc("dinf")) || box.is(fourcc("stsd"))) {
    return copyAndModify(file, box, bytes, written);
  }
  if (nested->children().empty()) return false;
  // The size is not known until the children are rebuilt, so a placeholder goes in and is filled
  // afterwards. Its place is kept as an index, because bytes may move its storage as it grows.
  // Children of 100 and 200 bytes give 308.
  const uint64_t sizeAt = bytes.size();
  bytes.append32(0);
  bytes.append(box.type().data(), 4);
  uint64_t children = 0;
  for (const auto& child : nested->children()) {
    if (!copyBox(file, *child, bytes, children)) return false;
  }
  const uint64_t total = children + 8;
  if (total > UINT32_MAX) return false;
  for (int i = 0; i < 4; ++i) bytes[sizeAt + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
  written += total;
  return true;
}

// Tables that depend on the window are rebuilt, and other boxes are copied byte for byte. A count
// of 0 means failure, which copyBox passes up until the whole rebuild fails.
bool SpatialSound::copyAndModify(GLTK::FileIO& file, const BOX& box, ByteArray& bytes, uint64_t& written) const {
  uint64_t count = 0;
  if (box.is(fourcc("co64"))) {
    count = modifyCO64(file, box, bytes);
  } else if (box.is(fourcc("mdhd"))) {
    count = modifyMDHD(file, box, bytes);
  } else if (box.is(fourcc("stsc"))) {
    count = modifySTSC(file, box, bytes);
  } else if (box.is(fourcc("stsz"))) {
    count = modifySTSZ(file, box, bytes);
  } else if (box.is(fourcc("stts"))) {
    count = modifySTTS(file, box, bytes);
  } else {
    // The limit is checked before the resize, so a size claimed by the file cannot make the buffer
    // grow past kMaxDescription.
    if (box.size() == 0 || box.size() > kMaxDescription || bytes.size() + box.size() > kMaxDescription) return false;
    const uint64_t at = bytes.size();
    bytes.resize(at + box.size());
    if (!readInside(file, box, 0, bytes.data() + at, box.size())) {
      bytes.resize(at);
      return false;
    }
    count = box.size();
  }
  written += count;
  return count != 0;
}

bool SpatialSound::writeFullBoxHeader(const BOX& box, GLTK::FileIO& file, ByteArray& bytes, uint32_t newSize) {
  // The rewritten tables are small boxes: the 64-bit size form is not theirs.
  if (box.large()) return false;
  uint8_t header[12];
  if (!readInside(file, box, 0, header, sizeof header)) return false;
  if (newSize != 0) {
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(newSize >> (24 - 8 * i));
  }
  bytes.append(header, sizeof header);
  return true;
}

uint64_t SpatialSound::modifyMDHD(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const {
  uint8_t version = 0;
  if (!readInside(file, box, 8, &version, 1)) return 0;
  // Version 1 stores the two dates and the duration in 8 bytes each instead of 4, so the box is 44
  // bytes rather than 32. Apart from the size, only the duration changes: it becomes the frame
  // count, as one frame is one tick of the time scale.
  const uint64_t times = version == 1 ? 20 : 12;  // creation, modification, time scale
  const uint64_t durationWidth = version == 1 ? 8 : 4;
  const uint64_t size = 12 + times + durationWidth + 4;
  uint8_t kept[20];
  uint8_t language[4];
  if (!readInside(file, box, 12, kept, times) || !readInside(file, box, 12 + times + durationWidth, language, 4)) {
    return 0;
  }
  const uint64_t at = bytes.size();
  if (!writeFullBoxHeader(box, file, bytes, static_cast<uint32_t>(size))) return 0;
  bytes.append(kept, times);
  if (version == 1) {
    bytes.append64(sampleCount_);
  } else {
    bytes.append32(sampleCount_);
  }
  bytes.append(language, 4);
  return bytes.size() - at;
}

uint64_t SpatialSound::modifySTTS(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const {
  // One run covers the window: sampleCount_ samples, each lasting one tick. 24 is the 12-byte
  // header, the entry count and one 8-byte entry.
  if (!writeFullBoxHeader(box, file, bytes, 24)) return 0;
  bytes.append32(1);
  bytes.append32(sampleCount_);
  bytes.append32(1);
  return 24;
}

uint64_t SpatialSound::modifySTSC(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const {
  if (!writeFullBoxHeader(box, file, bytes, 40)) return 0;
  // An entry is first chunk, frames per chunk and description index. The first run holds the full
  // chunks, the second starts at the last chunk and holds the tail. With 47 chunks and a
  // 10752-byte tail of 8-byte frames the entries are 1, 1536, 1 and 47, 1344, 1.
  bytes.append32(2);
  bytes.append32(1);
  bytes.append32(kChunkFrames);
  bytes.append32(1);
  bytes.append32(chunkCount_);
  bytes.append32(sampleSize_ != 0 ? tailBytes_ / sampleSize_ : 0);
  bytes.append32(1);
  return 40;
}

uint64_t SpatialSound::modifySTSZ(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const {
  // A common size other than 0 means that no per-sample table follows, so 20 bytes are enough for
  // any window.
  if (!writeFullBoxHeader(box, file, bytes, 20)) return 0;
  bytes.append32(sampleSize_);
  bytes.append32(sampleCount_);
  return 20;
}

uint64_t SpatialSound::modifyCO64(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const {
  const uint64_t size = uint64_t{chunkCount_} * 8 + 16;
  if (size > UINT32_MAX || bytes.size() + size > kMaxDescription) return 0;
  if (!writeFullBoxHeader(box, file, bytes, static_cast<uint32_t>(size))) return 0;
  bytes.append32(chunkCount_);
  // Offsets count from the data base and not from start_, because the shortened box puts the first
  // byte of the window where its samples begin. With a base of 1032 and chunks of 12288 bytes they
  // are 1032, 13320, 25608. They are still source positions; Container::overwriteSpatialDataOffset
  // shifts them once the box is in its new file.
  const uint64_t chunkBytes = uint64_t{sampleSize_} * kChunkFrames;
  for (uint64_t i = 0; i < chunkCount_; ++i) bytes.append64(dataBase_ + i * chunkBytes);
  return size;
}

bool SpatialSound::writeTrimmedRATR(GLTK::FileIO& file) const {
  return description_.empty() ||
         file.write(description_.data(), description_.size()) == static_cast<int64_t>(description_.size());
}

bool SpatialSound::dump(const std::wstring& path) const {
  bool ok = false;
  GLTK::FileIO::open_w(path, [&](GLTK::FileIO& file) { ok = writeTrimmedRATR(file); });
  return ok;
}

bool SpatialSound::dumpWAV(const Container& container, const std::wstring& path) const {
  const uint32_t length = end_ - start_;
  ByteArray header;
  header.append("RIFF");
  // 36 is what follows this field besides the samples: 4 bytes for WAVE, 24 for the fmt chunk and
  // 8 for the data header.
  put32le(header, length + 36);
  header.append("WAVEfmt ");
  put32le(header, 16);
  put16le(header, 1);  // PCM
  put16le(header, 4);
  put32le(header, 48000);
  put32le(header, sampleSize_ * 48000);
  put16le(header, static_cast<uint16_t>(sampleSize_));
  put16le(header, 16);
  header.append("data");
  put32le(header, length);

  // The search only confirms that container has a spatial box. The copy itself goes by dataBase_
  // and start_, so container must be the movie that attach was given.
  const BOX* data = nullptr;
  container.find("uuid.RADT", [&](const BOX& box) {
    if (!isSpatialContainer(box.parent())) return true;
    data = &box;
    return false;
  });
  bool ok = false;
  GLTK::FileIO::open_w(path, [&](GLTK::FileIO& out) {
    if (out.write(header.data(), header.size()) != static_cast<int64_t>(header.size())) return;
    if (data == nullptr) return;
    GLTK::FileIO::open(container.path(), [&](GLTK::FileIO& in) {
      ok = in.seek_set(dataBase_ + start_) && in.copyTo(out, length) == length;
    });
  });
  return ok;
}

}  // namespace MP4
