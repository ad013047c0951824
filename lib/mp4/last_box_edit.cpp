// Inserts into the last top-level box of a file without a rewrite. The stitcher writes its movies with
// the media data first, so their moov ends the file and nothing points into it: a new moov is built in
// memory, appended, and the old one becomes a free box (its contents zeroed). No media byte is read or
// written, and each step leaves a movie that plays the same: the appended body follows a zero header,
// which readers take for the end of the boxes; then the new moov follows the old one, and readers take
// the first moov; then only the new one is left. A failure takes the appended bytes back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/memory_file.h"

namespace MP4 {

namespace {

bool readAt(GLTK::FileIO& file, uint64_t offset, uint8_t* bytes, uint64_t count) {
  return file.seek_set(offset) && file.read(bytes, count) == static_cast<int64_t>(count);
}

bool writeAt(GLTK::FileIO& file, uint64_t offset, const uint8_t* bytes, uint64_t count) {
  return file.seek_set(offset) && file.write(bytes, count) == static_cast<int64_t>(count);
}

}  // namespace

const BOX* Container::rebuildableLastBox(const BOX& box) const {
  // An output path asks for a new file; the edited one must stay as it is.
  if (!root_ || outputPath != nullptr || root_->children().empty()) return nullptr;
  const BOX& last = *root_->children().back();
  if (box.start() < last.start() || box.end() > last.end()) return nullptr;
  // The box must end the file: bytes behind it that no box describes would end up before the new box.
  if (last.size() > kMaxRebuiltBox || last.end() != root_->size()) return nullptr;
  return nothingPointsFrom(last.start()) ? &last : nullptr;
}

bool Container::buildLastBox(const BOX& last, uint64_t cut, uint64_t resume, const WriteAction& write,
                             const FixAction& fixBefore, ByteArray& rebuilt) const {
  if (cut < last.start() || resume < cut || resume > last.end()) return false;
  const uint64_t start = last.start();
  ByteArray old;
  old.resize(last.size());
  bool read = false;
  open([&](GLTK::FileIO& file) { read = file.length() == last.end() && readAt(file, start, old.data(), old.size()); });
  if (!read) return false;

  // The box is assembled at its own offset, so that the fix-ups find the boxes of this tree where they
  // are: the memory file holds nothing before it (a hole).
  MemoryFile memory;
  if (!memory.isOpen()) return false;
  GLTK::FileIO scratch(memory.path(), 'a');
  if (!scratch.isOpen()) return false;
  BinFile view(scratch);
  if (!writeAt(view, start, old.data(), cut - start)) return false;
  if (write && !write(view)) return false;
  const uint64_t tail = resume - start;
  if (view.write(old.data() + tail, old.size() - tail) != static_cast<int64_t>(old.size() - tail)) return false;
  const uint64_t end = view.position();
  old.clear();
  if (fixBefore && !fixBefore(*this, view)) return false;

  // What came out must be one whole box of the old one's type, every child inside its parent.
  BinFile check(scratch);
  if (check.fileLength() != end || !check.seek_set(start)) return false;
  Container rebuiltTree;
  rebuiltTree.parse(check, end);
  const auto& top = rebuiltTree.root()->children();
  if (top.size() != 1 || !top[0]->is(last.type()) || top[0]->start() != start || top[0]->end() != end ||
      !insideParents(*rebuiltTree.root(), end)) {
    return false;
  }
  rebuilt.resize(end - start);
  return readAt(view, start, rebuilt.data(), rebuilt.size());
}

bool Container::closeOpenEndedLastBox(GLTK::FileIO& file) const {
  if (!root_ || root_->children().empty()) return true;
  const BOX& last = *root_->children().back();
  uint8_t sizeField[4] = {};
  if (last.large()) return true;
  if (!readAt(file, last.start(), sizeField, 4)) return false;
  if (be32(sizeField) != 0) return true;
  if (last.end() != file.length() || last.size() > UINT32_MAX) {
    GLTK::Console::out(L"MP4: the last box of %ls runs to the end of the file and is too large to close.\n",
                       path_.c_str());
    return false;
  }
  // The same box with its size spelled out: the file reads the same.
  const auto size = static_cast<uint32_t>(last.size());
  for (int i = 0; i < 4; ++i) sizeField[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return writeAt(file, last.start(), sizeField, 4) && flush(file);
}

bool Container::replaceLastBox(const std::wstring& name, const BOX& last, const ByteArray& rebuilt) {
  constexpr uint64_t kHeader = 8;  // size and type; a large form's 64-bit size goes with the body
  const uint64_t oldStart = last.start();
  const uint64_t end = last.end();
  const FourCC oldType = last.type();
  if (rebuilt.size() < kHeader || rebuilt.size() > UINT32_MAX || end - oldStart > UINT32_MAX) return false;
  // A box that runs "to the end of the file" (size 0) would take in whatever is appended: both the old
  // and the new box get their sizes written out.
  ByteArray box = rebuilt;
  if (be32(box.data()) == 0) {
    const auto size = static_cast<uint32_t>(box.size());
    for (int i = 0; i < 4; ++i) box[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  bool ok = false;
  const bool opened = open_a([&](GLTK::FileIO& file) {
    if (file.length() != end || !closeOpenEndedLastBox(file)) return;
    bool retiring = false;
    ok = writeAt(file, end + kHeader, box.data() + kHeader, box.size() - kHeader) && flush(file);
    if (ok) rewriteReached(RewriteStage::AppendedBody);
    ok = ok && writeAt(file, end, box.data(), kHeader) && flush(file);
    if (ok) {
      rewriteReached(RewriteStage::AppendedHeader);
      retiring = true;
      ok = writeAt(file, oldStart + 4, reinterpret_cast<const uint8_t*>("free"), 4) && flush(file);
    }
    if (ok) {
      // What the edit took out (a user-data box, a location) must not stay readable in the free box.
      // The whole header stays: a large form's 64-bit size follows the type.
      const uint64_t kept = last.headerSize();
      std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(end - oldStart - kept, uint64_t{1} << 20)));
      for (uint64_t at = oldStart + kept; at < end && !zeros.empty();) {
        const uint64_t count = std::min<uint64_t>(zeros.size(), end - at);
        if (!writeAt(file, at, zeros.data(), count)) break;
        at += count;
      }
      rewriteReached(RewriteStage::RetiredOldBox);
      return;
    }
    // Back to the file as it was: the old box's type first (with both boxes the old one is read), then
    // the appended bytes.
    if (retiring) writeAt(file, oldStart + 4, oldType.data(), 4);
    setLength(file, end);
    flush(file);
  });
  if (!opened || !ok) GLTK::Console::out(L"Container::modifyContainer::%ls(%ls) failed.\n", name.c_str(), path_.c_str());
  attach(path_);
  return opened && ok;
}

}  // namespace MP4
