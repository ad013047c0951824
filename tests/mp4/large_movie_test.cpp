// Movies past 4 GiB, as sparse files (the rewrite keeps the holes, so the copies stay small): a 64-bit
// mdat and co64 offsets are moved correctly, and a 32-bit stco that would wrap is refused untouched.
#include <gtest/gtest.h>

#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"

using edits::BoxBuilder;
using edits::Bytes;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

MP4::Container::LocationBoxes locations() {
  MP4::Container::LocationBoxes boxes;
  BoxBuilder loci;
  testsupport::mp4::loci(loci, 139.25, 35.5, 12.0);
  boxes.loci.append(loci.data().data(), loci.data().size());
  return boxes;
}

Bytes head(const std::string& path, size_t count) {
  Bytes all;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  all.resize(count);
  all.resize(std::fread(all.data(), 1, count, f));
  std::fclose(f);
  return all;
}

TEST(LargeMovie, SixtyFourBitMediaMovesBehindMoovAndBack) {
  testsupport::TempDir dir;
  edits::MovieLayout layout;
  layout.mediaLength = 4 * kGiB + kGiB / 2;
  layout.largeMdat = true;
  layout.co64 = true;
  layout.chunks = {0, kGiB, 4 * kGiB + 100, layout.mediaLength - 16};
  const std::string path = (dir.path() / "large.mp4").string();
  edits::buildMovie(layout).write(path);
  const auto before = edits::movieChunks(path);

  MP4::Container c;
  ASSERT_TRUE(c.attach(dir.wide("large.mp4")));
  const uint64_t moovSize = c.movie()->size();
  ASSERT_TRUE(c.moovFirst());
  EXPECT_EQ(edits::topLevel(path), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  EXPECT_EQ(edits::treeProblem(path), "");
  auto after = edits::movieChunks(path);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].bytes, before[i].bytes);
    EXPECT_EQ(after[i].offset, before[i].offset + moovSize);
  }
  EXPECT_TRUE(c.mediaData()->large());
  // The copy kept the holes: the rewritten movie takes no more disk than the sparse original.
  EXPECT_LT(MP4::allocatedBytes(dir.wide("large.mp4")), uint64_t{16} << 20);

  // Growing moov in front of the media shifts the 64-bit offsets past 4 GiB.
  ASSERT_TRUE(c.appendLocations(locations()));
  EXPECT_EQ(edits::treeProblem(path), "");
  after = edits::movieChunks(path);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before[i].bytes);
}

TEST(LargeMovie, AThirtyTwoBitTableThatWouldWrapIsRefused) {
  testsupport::TempDir dir;
  edits::MovieLayout layout;
  layout.moovFirst = true;
  layout.largeMdat = true;
  layout.mediaLength = 4 * kGiB + kGiB / 2;
  // The last chunk sits just below 4 GiB: any growth of moov carries it past the 32-bit range.
  const std::string path = (dir.path() / "wrap.mp4").string();
  layout.chunks = {0, 0};  // the same number of entries, so that moov has its final size
  const uint64_t payload = edits::buildMovie(layout).mediaPayload;
  layout.chunks = {0, (uint64_t{1} << 32) - 24 - payload};
  edits::buildMovie(layout).write(path);
  const Bytes before = head(path, 1 << 16);
  const uint64_t length = edits::fileLength(path);

  MP4::Container c;
  ASSERT_TRUE(c.attach(dir.wide("wrap.mp4")));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c.appendLocations(locations()));
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("would not fit its 32-bit table"), std::string::npos) << text;
  EXPECT_EQ(head(path, 1 << 16), before);
  EXPECT_EQ(edits::fileLength(path), length);
}

}  // namespace
