// Setting the H.264 full-range and constrained_set1 flags of a movie's first avcC. A record of the same
// length is overwritten in place (one write inside the box). A longer or shorter one takes its room from
// a free box of moov behind it (so no media byte moves), or moves everything behind it; the user data
// and every other box are kept. Both go through a rewrite (or the rebuild of a trailing moov): a change
// of sizes up the whole track written in place could be cut between two writes and leave a box tree that
// no player reads.
#include <algorithm>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

bool Container::appendFullRangeAndConstrainedSet1Flag(bool fullRange) {
  const auto* avcc = dynamic_cast<const AVCC*>(findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC"));
  if (avcc == nullptr || movie_ == nullptr) return true;
  // Sizes from the file are used in arithmetic below only once they are known to fit it.
  if (!checkEditable(false)) return false;
  ByteArray record;
  bool oldFullRange = false;
  bool oldSet1 = false;
  if (!avcc->assign_fullRange_and_constrained_set1_flag(record, fullRange, oldFullRange, oldSet1)) return true;
  GLTK::Console::debug(L"Container::appendFullRangeAndConstrainedSet1Flag: %d - %d, constrained_set1_flag:  %d - 1\n",
                     oldFullRange ? 1 : 0, fullRange ? 1 : 0, oldSet1 ? 1 : 0);
  if (oldFullRange == fullRange && oldSet1) return true;
  if (record.size() > UINT32_MAX - 8 || avcc->parent() == nullptr) return false;
  ByteArray box;
  box.append32(static_cast<uint32_t>(record.size() + 8));
  box.append("avcC");
  box.append(record);
  const int64_t delta = static_cast<int64_t>(box.size()) - static_cast<int64_t>(avcc->size());

  if (delta == 0) {
    const uint64_t at = avcc->start();
    return modifyContainer(L"appendFullRangeAndConstrainedSet1Flag_EnoughSpaces", [&](BinFile& file) {
      return file.seek_set(at) && file.write(box.data(), box.size()) == static_cast<int64_t>(box.size()) && flush(file);
    });
  }

  // Padding that moov carries for such edits: a free box among its children, behind the avcC.
  const BOX* padding = nullptr;
  for (const auto& child : movie_->children()) {
    if (child->start() < avcc->end() || child->large() || !(child->is(fourcc("free")) || child->is(fourcc("skip")))) {
      continue;
    }
    const bool fits = delta < 0 ? child->size() + static_cast<uint64_t>(-delta) <= UINT32_MAX
                                : child->size() >= static_cast<uint64_t>(delta) + 8;
    if (fits) {
      padding = child.get();
      break;
    }
  }
  if (padding != nullptr) {
    if (!checkEditable(true)) return false;
    const uint64_t avccStart = avcc->start();
    const uint64_t avccEnd = avcc->end();
    const uint64_t freeStart = padding->start();
    const uint64_t freeEnd = padding->end();
    const uint64_t freeSize = padding->size() - static_cast<uint64_t>(delta);
    const BOX& avc1 = *avcc->parent();
    const BOX& moov = *movie_;
    const uint64_t moovSize = moov.size();
    Relocation relocation;
    auto copy = [&](BinFile& source, BinFile& destination, uint64_t& insertion) {
      const uint64_t length = source.fileLength();
      if (freeEnd > length) return false;
      ByteArray freeBox;
      freeBox.append32(static_cast<uint32_t>(freeSize));
      freeBox.append("free");
      freeBox.resize(freeSize);
      const bool ok = copyRange(source, 0, avccStart, destination) &&
                      destination.write(box.data(), box.size()) == static_cast<int64_t>(box.size()) &&
                      copyRange(source, avccEnd, freeStart - avccEnd, destination) &&
                      destination.write(freeBox.data(), freeBox.size()) == static_cast<int64_t>(freeBox.size()) &&
                      copyRange(source, freeEnd, length - freeEnd, destination);
      if (!ok) return false;
      insertion = destination.position();
      // The track's boxes grow or shrink by delta; moov keeps its size, the free box made up for it.
      // Their headers lie before the avcC, where they were.
      if (!modifyBoxSize(destination, avc1, delta) || !moov.size(destination, moovSize)) return false;
      relocation.moved = {{0, avccStart, 0}, {avccEnd, freeStart, delta}, {freeEnd, UINT64_MAX, 0}};
      return true;
    };
    auto fixAfter = [&](const Container& written, BinFile& file) { return written.relocateOffsets(file, relocation); };
    return modifyContainer(L"appendFullRangeAndConstrainedSet1Flag_ReuseFree", copy, nullptr, fixAfter);
  }

  const uint64_t parentStart = avcc->parent()->start();
  const FourCC parentType = avcc->parent()->type();
  auto write = [&](BinFile& destination) {
    return destination.write(box.data(), box.size()) == static_cast<int64_t>(box.size());
  };
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* avc1 = written.boxAt(parentStart, parentType);
    return avc1 != nullptr && modifyBoxSize(file, *avc1, delta);
  };
  return insertBox(L"appendFullRangeAndConstrainedSet1Flag_NoSpaces", *avcc, true, write, fixBefore, nullptr);
}

}  // namespace MP4
