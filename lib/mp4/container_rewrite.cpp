// The two ways a container edits its file: in place, or by a rewrite into a hidden temporary file that is
// checked, fixed up in two passes, flushed and renamed over the movie (or onto the output path) in one
// step. The movie is never opened for writing by a rewrite, so a failed or killed one leaves it as it was.
// An insert into the last box of a movie whose media data come first skips the rewrite (last_box_edit).
#include <algorithm>
#include <cinttypes>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

namespace {

const BOX* findAt(const NestedBox& box, uint64_t start, const FourCC& type) {
  for (const auto& child : box.children()) {
    if (child->start() == start && child->is(type)) return child.get();
    const auto* nested = dynamic_cast<const NestedBox*>(child.get());
    if (nested != nullptr && nested->hasChild() && child->start() <= start && start < child->end()) {
      if (const BOX* found = findAt(*nested, start, type)) return found;
    }
  }
  return nullptr;
}

}  // namespace

bool Container::insideParents(const NestedBox& box, uint64_t end) {
  for (const auto& child : box.children()) {
    if (child->size() < child->headerSize() || child->end() > end) return false;
    const auto* nested = dynamic_cast<const NestedBox*>(child.get());
    if (nested != nullptr && nested->hasChild() && !insideParents(*nested, child->end())) return false;
  }
  return true;
}

const BOX* Container::boxAt(uint64_t start, const FourCC& type) const {
  return root_ ? findAt(*root_, start, type) : nullptr;
}

bool Container::checkEditable(bool rewrite) const {
  if (!root_) return false;
  if (!insideParents(*root_, root_->size())) {
    GLTK::Console::out(L"MP4: the boxes of %ls do not fit the file; nothing was changed.\n", path_.c_str());
    return false;
  }
  if (rewrite) {
    // An empty media data box (a header some writers leave behind) holds nothing an offset points at;
    // the relocation carries it like any other box.
    int mediaBoxes = 0;
    for (const auto& child : root_->children()) {
      mediaBoxes += child->is(fourcc("mdat")) && child->size() > child->headerSize();
    }
    if (mediaBoxes > 1) {
      GLTK::Console::out(L"MP4: %ls has more than one media data box; nothing was changed.\n", path_.c_str());
      return false;
    }
  }
  // Every chunk offset must point into the file: a check of the tables that writes nothing.
  bool ok = false;
  const bool opened = open([&](GLTK::FileIO& file) {
    BinFile view(file);
    const Relocation identity = Relocation::shift(0);
    ok = relocateTables("moov.trak.mdia.minf.stbl", view, identity, false) &&
         relocateTables("uuid.RATR.mdia.minf.stbl", view, identity, false);
  });
  return opened && ok;
}

bool Container::modifyContainer(const std::wstring& name, const InPlaceAction& action) {
  bool ok = false;
  const bool opened = open_a([&](GLTK::FileIO& file) {
    BinFile view(file);
    ok = action(view);
  });
  if (!opened || !ok) GLTK::Console::out(L"Container::modifyContainer::%ls(%ls) failed.\n", name.c_str(), path_.c_str());
  attach(path_);
  return opened && ok;
}

bool Container::modifyContainer(const std::wstring& name, const CopyAction& copy, const FixAction& fixBefore,
                                const FixAction& fixAfter) {
  std::wstring target = outputPath != nullptr ? *outputPath : path_;
  if (outputPath == nullptr) {
    std::wstring reason;
    if (!rewriteTarget(path_, target, reason)) {
      GLTK::Console::out(L"MP4: %ls cannot be rewritten (%ls); nothing was changed.\n", path_.c_str(), reason.c_str());
      attach(path_);
      return false;
    }
  }
  TemporaryFile temp(target);
  bool ok = temp.isOpen();
  if (ok) {
    // The copy needs as much room as the movie takes now; keep a margin so that the disk is not
    // filled to the last block by the edit.
    const uint64_t needed = allocatedBytes(path_) + kRewriteMargin;
    const uint64_t free = freeBytesNear(target);
    if (free < needed) {
      GLTK::Console::out(L"MP4: not enough free space for a copy of %ls (%llu bytes needed, %llu free).\n",
                         path_.c_str(), static_cast<unsigned long long>(needed),
                         static_cast<unsigned long long>(free));
      ok = false;
    }
  }
  if (ok) {
    temp.copyPermissionsFrom(path_);
    rewriteReached(RewriteStage::BeforeCopy);
    uint64_t insertion = 0;
    ok = false;
    GLTK::FileIO::open(path_, [&](GLTK::FileIO& source) {
      GLTK::FileIO destination(temp.path(), 'a');
      if (!destination.isOpen()) return;
      BinFile from(source);
      BinFile to(destination);
      ok = copy(from, to, insertion);
    });
    rewriteReached(RewriteStage::AfterCopy);
    // A fix-up pass: the written file parsed up to limit, and a read-write view of it.
    auto pass = [&](uint64_t limit, const FixAction& fix) {
      if (!fix) return true;
      Container written;
      if (!written.attach(temp.path(), limit)) return false;
      bool fixed = false;
      const bool opened = GLTK::FileIO::open_a(temp.path(), [&](GLTK::FileIO& file) {
        BinFile view(file);
        fixed = fix(written, view);
      });
      return opened && fixed;
    };
    ok = ok && pass(insertion, fixBefore);
    if (ok) rewriteReached(RewriteStage::BetweenFixes);
    ok = ok && pass(BinFile::kNoLimit, fixAfter);
    if (ok) ok = temp.commit();
  }
  if (!ok) {
    GLTK::Console::out(L"Container::modifyContainer::%ls(%ls to %ls) failed.\n", name.c_str(), path_.c_str(),
                       temp.path().c_str());
  } else if (outputPath != nullptr) {
    path_ = *outputPath;
    outputPath = nullptr;
  }
  attach(path_);
  return ok;
}

bool Container::insertBox(const std::wstring& name, const BOX& box, bool replace, const WriteAction& write,
                          const FixAction& fixBefore, const FixAction& fixAfter) {
  if (!checkEditable(true)) return false;
  const uint64_t cut = replace ? box.start() : box.end();
  const uint64_t resume = box.end();
  if (!fixAfter) {
    if (const BOX* last = rebuildableLastBox(box)) {
      ByteArray rebuilt;
      // A rebuild that cannot be made in memory has changed nothing: the rewrite still can.
      if (buildLastBox(*last, cut, resume, write, fixBefore, rebuilt)) return replaceLastBox(name, *last, rebuilt);
    }
  }
  Relocation relocation;
  auto copy = [&](BinFile& source, BinFile& destination, uint64_t& insertion) {
    const uint64_t length = source.fileLength();
    if (resume > length) return false;
    if (!copyRange(source, 0, cut, destination)) return false;
    insertion = destination.position();
    if (write && !write(destination)) return false;
    const uint64_t written = destination.position() - insertion;
    if (!copyRange(source, resume, length - resume, destination)) return false;
    const int64_t delta = static_cast<int64_t>(written) - static_cast<int64_t>(resume - cut);
    relocation.moved = {{0, cut, 0}, {resume, UINT64_MAX, delta}};
    relocation.newStart = insertion;
    relocation.newEnd = insertion + written;
    return true;
  };
  auto after = [&](const Container& written, BinFile& file) {
    return (!fixAfter || fixAfter(written, file)) && written.relocateOffsets(file, relocation);
  };
  return modifyContainer(name, copy, fixBefore, after);
}

bool Container::modifyBoxSize(BinFile& file, const BOX& box, int64_t delta) {
  for (const BOX* b = &box; b != nullptr; b = b->parent()) {
    // The root is never written: it is no box of the file.
    if (b->depth() < 0) break;
    const uint64_t size = b->size();
    if (delta < 0 && size < static_cast<uint64_t>(-delta)) return false;
    const uint64_t newSize = size + static_cast<uint64_t>(delta);
    if (newSize < b->headerSize()) return false;
    if (!b->large() && newSize > UINT32_MAX) {
      GLTK::Console::out(L"MP4: the '%ls' box of %ls would outgrow its 32-bit size.\n",
                         b->basicTag().c_str(), file.path().c_str());
      return false;
    }
    if (!b->size(file, newSize)) return false;
  }
  return true;
}

}  // namespace MP4
