// A parsed MP4 / QuickTime file: the box tree with shortcuts to the movie box, the media data box and
// the video track. The container is parsed per operation and again after every edit of its file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mp4/bin_file.h"
#include "mp4/box.h"
#include "mp4/movie_boxes.h"

namespace MP4 {

class Container {
public:
  Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Opens path read-only and parses up to limit (BinFile::kNoLimit for the whole file). False when
  // the file cannot be opened; the previous tree is then kept.
  bool attach(const std::wstring& path, uint64_t limit = BinFile::kNoLimit);
  // Builds a new tree from the view's position.
  void parse(BinFile& file, uint64_t limit);

  void find(std::string_view path, NestedBox::Action action) const;
  void if_not_found(std::string_view path, const std::function<void()>& action) const;
  const BOX* findFirst(std::string_view path) const;
  void dump() const;

  const std::wstring& path() const { return path_; }
  // When set, the next rewrite writes its result there instead of replacing the file.
  const std::wstring* outputPath = nullptr;

  const ROOT* root() const { return root_.get(); }
  const NestedBox* movie() const { return movie_; }
  const BOX* mediaData() const { return mediaData_; }
  const NestedBox* videoTrack() const { return videoTrack_; }

private:
  std::wstring path_;
  std::unique_ptr<ROOT> root_;
  const NestedBox* movie_ = nullptr;
  const BOX* mediaData_ = nullptr;
  const NestedBox* videoTrack_ = nullptr;
};

}  // namespace MP4
