// Shared by the box reader tests: writes a built file and attaches a container to it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/container.h"
#include "tests/support/box_builder.h"
#include "tests/support/temp_dir.h"

class Mp4Test : public testing::Test {
protected:
  // Writes the bytes and parses them; the container's tree then describes them.
  MP4::Container& parse(const testsupport::Bytes& bytes, uint64_t limit = MP4::BinFile::kNoLimit) {
    path_ = dir_.wide("movie.mp4");
    dir_.write("movie.mp4", bytes);
    EXPECT_TRUE(container_.attach(path_, limit));
    return container_;
  }

  // Every box at a path, in visiting order.
  std::vector<const MP4::BOX*> all(std::string_view path) const {
    std::vector<const MP4::BOX*> boxes;
    container_.find(path, [&](const MP4::BOX& b) {
      boxes.push_back(&b);
      return true;
    });
    return boxes;
  }

  template <class T>
  const T* first(std::string_view path) const {
    return dynamic_cast<const T*>(container_.findFirst(path));
  }

  // The dump as text.
  std::string dumpText() const {
    testing::internal::CaptureStdout();
    container_.dump();
    return testing::internal::GetCapturedStdout();
  }

  testsupport::TempDir dir_;
  std::wstring path_;
  MP4::Container container_;
};
