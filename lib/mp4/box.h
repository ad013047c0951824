// The box objects of a parsed MP4 / QuickTime file: the plain box that knows only where it is, and the
// container boxes that own their children and find them by dotted paths such as "moov.udta.RMKN".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gltk/file_io.h"

namespace MP4 {

class BinFile;

using FourCC = std::array<uint8_t, 4>;

// The four bytes of a type written as text, such as "moov" or "\xA9xyz".
constexpr FourCC fourcc(const char (&text)[5]) {
  return {static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
          static_cast<uint8_t>(text[3])};
}

class BOX {
public:
  // Reads a header at the view's position (size, type, and the 64-bit size of the large form).
  BOX(BinFile& file, int32_t depth, BOX* parent);
  // A box not read from a file (the root, boxes built for writing).
  BOX(int32_t depth, uint64_t start, uint64_t size, FourCC type, BOX* parent);
  // Copies a header: how the parent turns the header it read into the child of the chosen class.
  BOX(const BOX& header) = default;
  virtual ~BOX() = default;
  BOX& operator=(const BOX&) = delete;

  virtual bool hasChild() const { return false; }
  virtual void dump() const;
  // Reads the payload; the view stands at the payload start. The base reads nothing.
  virtual void parseBox(BinFile& file, uint64_t limit);

  int32_t depth() const { return depth_; }
  uint64_t start() const { return start_; }
  uint64_t size() const { return size_; }
  const FourCC& type() const { return type_; }
  bool large() const { return large_; }
  BOX* parent() const { return parent_; }
  bool is(const FourCC& type) const { return type_ == type; }
  uint64_t headerSize() const { return large_ ? 16 : 8; }
  uint64_t payloadStart() const { return start_ + headerSize(); }
  // start + size, held at the largest offset when the sum would wrap.
  uint64_t end() const;

  // The type as text, up to the first zero byte.
  std::string name() const;
  // "'%ls': start=%llu bytes=%llu", cut to 63 characters.
  std::wstring basicTag() const;

  // Copies the whole box from src (from its start) to dst's position in 1 KiB pieces.
  bool copyTo(GLTK::FileIO& src, GLTK::FileIO& dst) const;
  // Writes a new size into the header's size field (8 bytes for the large form); the object keeps
  // its old size. The file position is restored.
  bool size(GLTK::FileIO& file, uint64_t newSize) const;

protected:
  std::wstring indent() const;
  // Top-level containers do not link to the root (see ROOT::allocChild).
  static void setParent(BOX& box, BOX* parent) { box.parent_ = parent; }
  // Narrows the view to this box before a payload is read.
  void limitTo(BinFile& file, uint64_t limit) const;

  int32_t depth_;
  uint64_t start_;
  uint64_t size_;
  FourCC type_;
  bool large_ = false;
  BOX* parent_;
};

class NestedBox : public BOX {
public:
  // An action gets each matching box and returns whether to go on.
  using Action = std::function<bool(const BOX&)>;

  using BOX::BOX;
  explicit NestedBox(const BOX& header) : BOX(header) {}

  bool hasChild() const override { return true; }
  void dump() const override;
  void parseBox(BinFile& file, uint64_t limit) override;
  // Chooses the class of a child from its header; a type this box does not know becomes a plain box.
  virtual std::unique_ptr<BOX> allocChild(BOX& header);

  // Visits every box at the dotted path below this box, in file order, until an action returns false.
  void find(std::string_view path, Action action) const;
  // Runs action once when nothing is at path.
  void if_not_found(std::string_view path, const std::function<void()>& action) const;
  // The first box at path, or nullptr.
  const BOX* findFirst(std::string_view path) const;

  const std::vector<std::unique_ptr<BOX>>& children() const { return children_; }

  // Container boxes deeper than this are kept as plain boxes: a track may sit in a uuid box that sits
  // in a track, and a hostile file could repeat that until the stack runs out.
  static constexpr int32_t kMaxDepth = 24;

protected:
  void dumpChildren() const;
  void parseChildren(BinFile& file, uint64_t limit);

  std::vector<std::unique_ptr<BOX>> children_;
};

class NestedBoxWithVersion : public NestedBox {
public:
  using NestedBox::NestedBox;
  void parseBox(BinFile& file, uint64_t limit) override;
  const std::array<uint8_t, 4>& versionAndFlags() const { return versionAndFlags_; }

protected:
  std::array<uint8_t, 4> versionAndFlags_{};
};

}  // namespace MP4
