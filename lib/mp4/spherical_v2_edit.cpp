// Inserting the Spherical Video V2 boxes into the video track's sample entry (avc1, hvc1 or hev1): right
// behind the codec configuration, before the optional boxes that close the entry. The entry and every
// box up to moov grow; the insert goes through insertBox like every other edit of the movie box.
#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

namespace {

bool isVisualEntry(const BOX& box) {
  return box.is(fourcc("avc1")) || box.is(fourcc("hvc1")) || box.is(fourcc("hev1"));
}

}  // namespace

const NestedBox* Container::videoSampleEntry() const {
  if (videoTrack_ == nullptr) return nullptr;
  const BOX* stsd = videoTrack_->findFirst("mdia.minf.stbl.stsd");
  const auto* nested = dynamic_cast<const NestedBox*>(stsd);
  if (nested == nullptr) return nullptr;
  for (const auto& entry : nested->children()) {
    if (isVisualEntry(*entry)) return dynamic_cast<const NestedBox*>(entry.get());
  }
  return nullptr;
}

bool Container::appendSphericalV2(const ByteArray& boxes) {
  if (movie_ == nullptr || mediaData_ == nullptr || boxes.size() < 8) return false;
  const NestedBox* entry = videoSampleEntry();
  if (entry == nullptr) {
    GLTK::Console::out(L"MP4: no video sample entry for the spherical boxes.\n");
    return false;
  }
  // Marked already (a movie of ours, edited again): the boxes stay as they are.
  if (entry->findFirst("sv3d") != nullptr || entry->findFirst("st3d") != nullptr) return true;
  if (!checkEditable(true)) return false;
  const BOX* after = nullptr;
  for (const auto& child : entry->children()) {
    if (child->is(fourcc("avcC")) || child->is(fourcc("hvcC"))) after = child.get();
  }
  if (after == nullptr && !entry->children().empty()) after = entry->children().back().get();
  if (after == nullptr) return false;  // an entry without its codec configuration is not one we write
  return insertIntoEntry(L"appendSphericalV2", *entry, *after, boxes);
}

bool Container::insertIntoEntry(const std::wstring& name, const BOX& entry, const BOX& after, const ByteArray& boxes) {
  const int64_t delta = static_cast<int64_t>(boxes.size());
  const uint64_t entryStart = entry.start();
  const FourCC entryType = entry.type();
  auto write = [&](BinFile& destination) {
    return destination.write(boxes.data(), boxes.size()) == static_cast<int64_t>(boxes.size());
  };
  // The entry and every box up to moov grow by the new bytes.
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* grown = written.boxAt(entryStart, entryType);
    return grown != nullptr && modifyBoxSize(file, *grown, delta);
  };
  return insertBox(name, after, false, write, fixBefore, nullptr);
}

}  // namespace MP4
