// Header reading, the children loop, path lookup and the plain lines of the tree dump.
#include "mp4/box.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "mp4/bin_file.h"

namespace MP4 {

// Turns a file's bytes into a tree of boxes that record where they lie, and searches, prints,
// copies and resizes them. parseChildren drives the reading: it builds a header at the view's
// position, has allocChild choose the class, lets the child parse its own payload, then seeks to
// the child's recorded end, so a child may leave payload unread. The view's limit is shared by the
// whole descent, so each level sets its own again after a child. find walks the finished tree, one
// path element per level.
BOX::BOX(BinFile& file, int32_t depth, BOX* parent)
    : depth_(depth), start_(file.position()), size_(0), type_{}, parent_(parent) {
  size_ = file.read32();
  file.readBytes(type_.data(), type_.size());
  // A 32-bit size of 1 means the real size follows the type as 64 bits, so the header takes 16
  // bytes.
  if (size_ == 1) {
    large_ = true;
    size_ = file.read64();
  } else if (size_ == 0) {
    // Size 0 means "to the end of the file": a box at 1000 in a file of 5000 bytes gets 4000.
    const uint64_t length = file.fileLength();
    size_ = length > start_ ? length - start_ : 0;
  }
}

BOX::BOX(int32_t depth, uint64_t start, uint64_t size, FourCC type, BOX* parent)
    : depth_(depth), start_(start), size_(size), type_(type), parent_(parent) {}

uint64_t BOX::end() const { return size_ > UINT64_MAX - start_ ? UINT64_MAX : start_ + size_; }

void BOX::parseBox(BinFile&, uint64_t) {}

void BOX::limitTo(BinFile& file, uint64_t limit) const { file.setLimit(std::min(end(), limit)); }

std::string BOX::name() const {
  std::string text;
  for (uint8_t c : type_) {
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::wstring BOX::basicTag() const {
  wchar_t text[64];
  const std::wstring wide = GLTK::wchar::mbs2wcs(name());
  const int n = std::swprintf(text, 64, L"'%ls': start=%llu bytes=%llu", wide.c_str(),
                              static_cast<unsigned long long>(start_), static_cast<unsigned long long>(size_));
  // swprintf reports a cut text as an error; the 63 characters written are still there.
  if (n < 0) text[63] = L'\0';
  return text;
}

std::wstring BOX::indent() const { return std::wstring(depth_ > 0 ? static_cast<size_t>(depth_) * 4 : 0, L' '); }

void BOX::dump() const {
  if (type_ == FourCC{}) {
    GLTK::Console::out(L"MP4: %ls== EOF total=%lld ==\n", indent().c_str(), static_cast<long long>(start_));
    return;
  }
  GLTK::Console::out(L"MP4: %ls<%ls >\n", indent().c_str(), basicTag().c_str());
}

bool BOX::copyTo(GLTK::FileIO& src, GLTK::FileIO& dst) const {
  if (size_ == 0) return true;
  if (!src.seek_set(start_)) return false;
  uint8_t buffer[1024];
  for (uint64_t left = size_; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(sizeof buffer, left);
    // A short read or write ends the copy; pieces already written stay in dst.
    if (src.read(buffer, piece) != static_cast<int64_t>(piece)) return false;
    if (dst.write(buffer, piece) != static_cast<int64_t>(piece)) return false;
    left -= piece;
  }
  return true;
}

bool BOX::size(GLTK::FileIO& file, uint64_t newSize) const {
  const uint64_t saved = file.position();
  uint8_t bytes[8];
  bool ok;
  if (large_) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(newSize >> (56 - 8 * i));
    // The 64-bit size stands behind the 4-byte size marker and the 4-byte type.
    ok = file.seek_set(start_ + 8) && file.write(bytes, 8) == 8;
  } else {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(newSize >> (24 - 8 * i));
    ok = file.seek_set(start_) && file.write(bytes, 4) == 4;
  }
  // The seek stands first so that the position is restored even after a failed write.
  return file.seek_set(saved) && ok;
}

std::unique_ptr<BOX> NestedBox::allocChild(BOX& header) { return std::make_unique<BOX>(header); }

void NestedBox::parseBox(BinFile& file, uint64_t limit) { parseChildren(file, limit); }

void NestedBox::parseChildren(BinFile& file, uint64_t limit) {
  const uint64_t ownLimit = std::min(end(), limit);
  file.setLimit(ownLimit);
  // A box may claim more than the file holds, so the loop also stops at the real file length.
  const uint64_t stop = std::min(ownLimit, file.fileLength());
  while (file.boxBudget > 0 && file.firstVisit(depth_ + 1, file.position())) {
    BOX header(file, depth_ + 1, this);
    // A zero type is the end of the list, also when fewer than 4 bytes were left to read it.
    if (header.type() == FourCC{}) break;
    --file.boxBudget;
    // A plain box reads no payload, which ends the recursion at this depth.
    std::unique_ptr<BOX> child = header.depth() > kMaxDepth ? std::make_unique<BOX>(header) : allocChild(header);
    child->parseBox(file, limit);
    // These are taken now because the move below leaves child null.
    const uint64_t start = child->start();
    const uint64_t next = child->end();
    const bool whole = child->size() >= child->headerSize();
    children_.push_back(std::move(child));
    // A box smaller than its own header, or one whose end wraps, gives no place for a next header.
    if (!whole || next <= start || next >= stop) break;
    if (!file.seek_set(next)) break;
    file.setLimit(ownLimit);
  }
  // The breaks above can leave a child's narrower limit in force.
  file.setLimit(ownLimit);
}

void NestedBoxWithVersion::parseBox(BinFile& file, uint64_t limit) {
  limitTo(file, limit);
  // These four bytes must be consumed first, because parseChildren takes the view's position as
  // the first child header.
  file.readBytes(versionAndFlags_.data(), versionAndFlags_.size());
  parseChildren(file, limit);
}

void NestedBox::find(std::string_view path, Action action) const {
  if (path.size() < 4) return;
  for (const auto& child : children_) {
    if (std::memcmp(child->type().data(), path.data(), 4) != 0) continue;
    if (path.size() > 4) {
      const auto* nested = dynamic_cast<const NestedBox*>(child.get());
      // For "moov.trak", moov matches here and substr(5) hands "trak" to the next level.
      if (path[4] == '.' && nested != nullptr && nested->hasChild()) nested->find(path.substr(5), action);
      continue;
    }
    // This ends only the current list of children; the levels above go on with their next match.
    if (!action(*child)) return;
  }
}

void NestedBox::if_not_found(std::string_view path, const std::function<void()>& action) const {
  bool found = false;
  find(path, [&found](const BOX&) {
    found = true;
    return false;
  });
  if (!found) action();
}

const BOX* NestedBox::findFirst(std::string_view path) const {
  const BOX* first = nullptr;
  find(path, [&first](const BOX& box) {
    // A match under a later sibling container can still arrive after false was returned, so the
    // first one is kept.
    if (first == nullptr) first = &box;
    return false;
  });
  return first;
}

void NestedBox::dumpChildren() const {
  for (const auto& child : children_) child->dump();
}

void NestedBox::dump() const {
  GLTK::Console::out(L"MP4: %ls<%ls children=%lu >\n", indent().c_str(), basicTag().c_str(),
                     static_cast<unsigned long>(children_.size()));
  dumpChildren();
}

}  // namespace MP4
