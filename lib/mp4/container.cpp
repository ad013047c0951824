// Attaching, parsing and looking up a whole file.
#include "mp4/container.h"

#include <algorithm>

#include "gltk/file_io.h"
#include "mp4/movie_boxes.h"

namespace MP4 {

bool Container::attach(const std::wstring& path, uint64_t limit) {
  return GLTK::FileIO::open(path, [&](GLTK::FileIO& file) {
    path_ = path;
    BinFile view(file);
    parse(view, limit);
  });
}

void Container::parse(BinFile& file, uint64_t limit) {
  root_.reset();
  movie_ = nullptr;
  mediaData_ = nullptr;
  videoTrack_ = nullptr;
  root_ = std::make_unique<ROOT>(std::min(limit, file.fileLength()));
  file.resetParse();
  root_->parseBox(file, limit);

  find("moov", [this](const BOX& box) {
    movie_ = dynamic_cast<const NestedBox*>(&box);
    return false;
  });
  // The first media data box that holds data; an empty one only when there is no other.
  find("mdat", [this](const BOX& box) {
    if (mediaData_ == nullptr) mediaData_ = &box;
    if (box.size() <= box.headerSize()) return true;
    mediaData_ = &box;
    return false;
  });
  find("moov.trak", [this](const BOX& box) {
    const auto* trak = dynamic_cast<const NestedBox*>(&box);
    const auto* tkhd = trak != nullptr ? dynamic_cast<const TKHD*>(trak->findFirst("tkhd")) : nullptr;
    // The width is a signed fixed-point number; a negative one is no picture.
    if (tkhd != nullptr && static_cast<int32_t>(tkhd->width()) >= 1) videoTrack_ = trak;
    return true;
  });
}

void Container::find(std::string_view path, NestedBox::Action action) const {
  if (root_) root_->find(path, std::move(action));
}

void Container::if_not_found(std::string_view path, const std::function<void()>& action) const {
  if (root_) {
    root_->if_not_found(path, action);
  } else {
    action();
  }
}

const BOX* Container::findFirst(std::string_view path) const { return root_ ? root_->findFirst(path) : nullptr; }

void Container::dump() const {
  if (root_) root_->dump();
}

}  // namespace MP4
