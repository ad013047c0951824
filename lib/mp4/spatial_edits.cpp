// Carrying the spatial-audio box from the camera's movie into another movie, whole or trimmed to a
// window, and repairing what points into it (the RATR chunk offsets, RDT9). The box is appended at the
// end: its body first, its header last, so the movie reads the same until the box is complete; a copy
// or repair that fails takes the appended bytes back.
#include <algorithm>
#include <cstring>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/spatial_data.h"
#include "mp4/spatial_sound.h"
#include "mp4/uuid_box.h"

namespace MP4 {

namespace {

// The spatial-data box header at start of source: its header length (24 or 32 with the identifier), or 0
// when no such box of that size is there.
uint64_t spatialHeaderAt(GLTK::FileIO& source, uint64_t start, uint64_t size) {
  uint8_t header[32] = {};
  const uint64_t length = source.length();
  // Subtracting from the file length keeps a huge start or size from wrapping past the test.
  if (start > length || size > length - start || size < 24) return 0;
  if (!source.seek_set(start) || source.read(header, 32) < 24) return 0;
  uint64_t declared = be32(header);
  uint64_t headerSize = 24;
  // A size field of 1 means the real size follows the type as 64 bits, which moves the identifier
  // from offset 8 to offset 16. In both forms it is the last 16 bytes of the header.
  if (declared == 1) {
    if (size < 32) return 0;
    declared = be64(header + 8);
    headerSize = 32;
  }
  if (declared != size || std::memcmp(header + 4, "uuid", 4) != 0) return 0;
  if (std::memcmp(header + headerSize - 16, SpatialData::_UUID.data(), 16) != 0) return 0;
  return headerSize;
}

}  // namespace

bool Container::isSpatialDataExist() const {
  if (!root_) return false;
  return std::any_of(root_->children().begin(), root_->children().end(), [](const auto& child) {
    const auto* uuid = dynamic_cast<const UUID*>(child.get());
    return uuid != nullptr && uuid->hasIdentifier(SpatialData::_UUID);
  });
}

bool Container::appendSpatialData(const std::wstring& source, uint64_t start, uint64_t size) {
  if (isSpatialDataExist()) {
    GLTK::Console::out(L"MP4: SpatialData is existed.\n");
    return true;
  }
  if (!root_ || !checkEditable(false)) return false;
  // The old end of the file is both the start of the new box and the length to cut back to on
  // failure.
  const uint64_t end = root_->size();
  bool ok = false;
  const bool opened = GLTK::FileIO::open(source, [&](GLTK::FileIO& from) {
    const uint64_t header = spatialHeaderAt(from, start, size);
    if (header == 0) {
      GLTK::Console::out(L"MP4: no spatial data box at %llu in %ls.\n", static_cast<unsigned long long>(start),
                         source.c_str());
      return;
    }
    open_a([&](GLTK::FileIO& file) {
      // Closing comes first, since a last box that runs to the end of the file would take in
      // whatever is appended. The body goes behind a gap left for the header, and the flush
      // between the two keeps the header from reaching the file ahead of the body. With a 24-byte
      // header and a size of 1000, 976 bytes go to end + 24, then 24 bytes to end.
      ok = closeOpenEndedLastBox(file) && file.seek_set(end + header) &&
           copyRange(from, start + header, size - header, file) && flush(file) && file.seek_set(end) &&
           copyRange(from, start, header, file) && flush(file);
      if (!ok) setLength(file, end);
    });
  });
  if (!opened || !ok) {
    attach(path_);
    return false;
  }
  attach(path_);
  // The new box has to be in the tree before its offsets can be moved, hence the attach first.
  // start is where the box lay in the source, the position its chunk offsets still assume.
  if (overwriteSpatialDataOffset(start)) return true;
  open_a([&](GLTK::FileIO& file) { setLength(file, end); });
  attach(path_);
  return false;
}

bool Container::trimSpatialData(const std::wstring& source, uint64_t start, const SpatialSound& sound) {
  if (isSpatialDataExist()) {
    GLTK::Console::out(L"MP4: SpatialData is existed.\n");
    return true;
  }
  // A sound attached for the whole track reports attached() as false and is refused here; that
  // case belongs to appendSpatialData.
  if (!root_ || !sound.attached() || !checkEditable(false)) return false;
  const uint64_t samples = sound.end() - sound.start();
  const uint64_t description = sound.trimmedDescription().size();
  // 32 is the 24-byte uuid header plus the 8-byte RADT header. With 576000 sample bytes and a
  // 2000-byte description the box is 578032 bytes, and RADT is 576008.
  const uint64_t total = samples + description + 32;
  if (total > UINT32_MAX) {
    GLTK::Console::out(L"MP4: the trimmed spatial data is too large for its box.\n");
    return false;
  }
  const uint64_t end = root_->size();
  bool ok = false;
  const bool opened = GLTK::FileIO::open(source, [&](GLTK::FileIO& from) {
    // The shortened box keeps the source's layout: RADT right after the identifier.
    uint8_t head[32] = {};
    const uint64_t length = from.length();
    // The dataBase() test ties sound to this very box: its window offsets count from there and
    // would pick other bytes in a different one.
    const bool layout = start <= length && length - start >= 32 && from.seek_set(start) && from.read(head, 32) == 32 &&
                        std::memcmp(head + 4, "uuid", 4) == 0 &&
                        std::memcmp(head + 8, SpatialData::_UUID.data(), 16) == 0 &&
                        std::memcmp(head + 28, "RADT", 4) == 0 && sound.dataBase() == start + 32 &&
                        sound.dataBase() + sound.end() <= length;
    if (!layout) {
      GLTK::Console::out(L"MP4: no spatial data box at %llu in %ls.\n", static_cast<unsigned long long>(start),
                         source.c_str());
      return;
    }
    ByteArray header;
    header.append32(static_cast<uint32_t>(total));
    header.append(head + 4, 20);
    ByteArray dataHeader;
    dataHeader.append32(static_cast<uint32_t>(samples + 8));
    dataHeader.append(head + 28, 4);
    open_a([&](GLTK::FileIO& file) {
      ok = closeOpenEndedLastBox(file) && file.seek_set(end + 24) && file.write(dataHeader.data(), 8) == 8 &&
           copyRange(from, sound.dataBase() + sound.start(), samples, file) && sound.writeTrimmedRATR(file) &&
           flush(file) && file.seek_set(end) && file.write(header.data(), 24) == 24 && flush(file);
      if (!ok) setLength(file, end);
    });
  });
  attach(path_);
  if (!opened || !ok) return false;
  // The rebuilt co64 entries count from start + 32 in the source and the new samples begin at end
  // + 32, so the same shift fits as for a whole copy.
  if (overwriteSpatialDataOffset(start)) return true;
  open_a([&](GLTK::FileIO& file) { setLength(file, end); });
  attach(path_);
  return false;
}

const BOX* Container::spatialSamples() const {
  const BOX* data = nullptr;
  // The callback returns true to go on searching and false to stop, so a RADT inside some other
  // uuid box is passed over.
  find("uuid.RADT", [&](const BOX& box) {
    const auto* uuid = dynamic_cast<const UUID*>(box.parent());
    if (uuid == nullptr || !uuid->hasIdentifier(SpatialData::_UUID)) return true;
    data = &box;
    return false;
  });
  return data;
}

bool Container::overwriteSpatialDataOffset(uint64_t oldStart) {
  const BOX* data = spatialSamples();
  if (data == nullptr) return false;
  // The shift can be negative: a box at 9000 in the source and at 5000 here gives -4000.
  const int64_t delta = static_cast<int64_t>(data->parent()->start()) - static_cast<int64_t>(oldStart);
  const uint64_t dataStart = data->start();
  const uint64_t dataSize = data->size();
  if (!modifyContainer(L"overwriteSpatialDataOffset_RADT",
                       [&](BinFile& file) { return modifySpatialTrakSTCOIndex(file, delta); })) {
    return false;
  }
  const BOX* pointer = movie_ != nullptr ? movie_->findFirst("udta.RDT9") : nullptr;
  // A movie without RDT9 has nothing more to repair. Where it exists, the first 16 payload bytes
  // take the position and size of the whole RADT box, header included, as two 64-bit numbers.
  if (pointer == nullptr) return true;
  if (pointer->size() < pointer->headerSize() + 16) return false;
  const uint64_t at = pointer->payloadStart();
  return modifyContainer(L"overwriteSpatialDataOffset_RDT9", [&](BinFile& file) {
    ByteArray bytes;
    bytes.append64(dataStart);
    bytes.append64(dataSize);
    return file.seek_set(at) && file.write(bytes.data(), 16) == 16;
  });
}

}  // namespace MP4
