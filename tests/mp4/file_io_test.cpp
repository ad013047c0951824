// The low-level types: the file handle (open modes and their messages, positions, copies), the
// bounded view (fields past a box's end read as zero) and the byte buffer.
#include <gtest/gtest.h>

#include "gltk/file_io.h"
#include "mp4/bin_file.h"
#include "mp4/byte_array.h"
#include "tests/support/temp_dir.h"

using GLTK::FileIO;
using testsupport::Bytes;
using testsupport::TempDir;

TEST(FileIO, OpensInEachModeAndTracksThePosition) {
  TempDir dir;
  const std::wstring path = dir.wide("a.bin");
  {
    FileIO w(path, 'w');
    ASSERT_TRUE(w.isOpen());
    EXPECT_EQ(w.write("abcdef", 6), 6);
    EXPECT_EQ(w.position(), 6u);
  }
  {
    FileIO a(path, 'a');  // read-write, no truncation
    ASSERT_TRUE(a.isOpen());
    EXPECT_EQ(a.length(), 6u);
    ASSERT_TRUE(a.seek_set(2));
    EXPECT_EQ(a.write("XY", 2), 2);
    ASSERT_TRUE(a.seek_cur(-4));
    EXPECT_EQ(a.position(), 0u);
    char buf[8] = {};
    EXPECT_EQ(a.read(buf, 8), 6);  // short at the end of the file
    EXPECT_STREQ(buf, "abXYef");
    EXPECT_EQ(a.position(), 6u);
  }
  EXPECT_TRUE(FileIO::exist(path));
  const std::wstring moved = dir.wide("b.bin");
  EXPECT_TRUE(FileIO::rename(path, moved));
  EXPECT_FALSE(FileIO::rename(path, moved));
  EXPECT_TRUE(FileIO::unlink(moved));
  EXPECT_FALSE(FileIO::unlink(moved));
}

TEST(FileIO, FailedOpenPrintsTheMessageAndStaysClosed) {
  TempDir dir;
  const std::wstring path = dir.wide("missing.bin");
  testing::internal::CaptureStdout();
  FileIO r(path, 'r');
  FileIO a(path, 'a');
  bool ran = false;
  EXPECT_FALSE(FileIO::open(path, [&](FileIO&) { ran = true; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.descriptor(), 0);
  EXPECT_EQ(a.descriptor(), 0);
  EXPECT_EQ(r.read(nullptr, 1), -1);
  EXPECT_EQ(r.write("x", 1), -1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_FALSE(r.seek_set(0));  // no message when not open
  const std::string p = (dir.path() / "missing.bin").string();
  EXPECT_EQ(out, "open(" + p + ", 'r') failed.\nopen(" + p + ", 'a') failed.\nopen(" + p + ", 'r') failed.\n");
}

TEST(FileIO, SeekFailuresPrintTheSystemError) {
  TempDir dir;
  dir.write("f", Bytes(4, 0));
  FileIO f(dir.wide("f"), 'r');
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.seek_cur(-100));
  EXPECT_FALSE(f.seek_set(uint64_t{1} << 63));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "seek_cur(-100) failed - Invalid argument(22)\n"
            "seek_set(-9223372036854775808) failed - Invalid argument(22)\n");
  EXPECT_EQ(f.position(), 0u);
}

TEST(FileIO, CopyToMovesCountBytesAcrossPieces) {
  TempDir dir;
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  dir.write("src", data);
  const std::wstring dst = dir.wide("dst");
  FileIO src(dir.wide("src"), 'r');
  ASSERT_TRUE(src.seek_set(100));
  {
    FileIO out(dst, 'w');
    EXPECT_EQ(src.copyTo(out, 150000), 150000u);
    // Past the end only what exists is copied; the caller sees the shortfall.
    EXPECT_EQ(src.copyTo(out, 100000), 49900u);
  }
  const Bytes copied = testsupport::readFile(dir.path() / "dst");
  EXPECT_EQ(copied, Bytes(data.begin() + 100, data.end()));
}

TEST(BinFile, FieldsPastTheLimitOrTheEndReadAsZero) {
  TempDir dir;
  dir.write("f", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FileIO f(dir.wide("f"), 'r');
  MP4::BinFile view(f);
  EXPECT_EQ(view.limit(), MP4::BinFile::kNoLimit);
  view.setLimit(6);
  EXPECT_EQ(view.read32(), 0x01020304u);
  EXPECT_EQ(view.read32(), 0u);  // 4 bytes do not fit before 6: skipped, position unchanged
  EXPECT_EQ(view.position(), 4u);
  EXPECT_EQ(view.read16(), 0x0506u);
  view.setLimit(MP4::BinFile::kNoLimit);
  EXPECT_EQ(view.read64(), 0u);  // only 4 bytes left in the file
  // A limit smaller than the field width must not wrap around into "fits".
  view.setLimit(2);
  ASSERT_TRUE(view.seek_set(0));
  EXPECT_EQ(view.read32(), 0u);
  EXPECT_EQ(view.read16(), 0x0102u);
}

TEST(BinFile, ViewDoesNotCloseTheSharedDescriptor) {
  TempDir dir;
  dir.write("f", {1, 2, 3, 4});
  FileIO f(dir.wide("f"), 'r');
  { MP4::BinFile view(f); }
  uint8_t b[4];
  EXPECT_EQ(f.read(b, 4), 4);
}

// Handle and view move one position, as they move one descriptor offset: whichever reads, writes or
// seeks, the other's position() says where the next byte comes from.
TEST(BinFile, ViewAndHandleShareOnePosition) {
  TempDir dir;
  dir.write("f", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FileIO f(dir.wide("f"), 'a');
  ASSERT_TRUE(f.seek_set(2));
  MP4::BinFile view(f);
  EXPECT_EQ(view.position(), 2u);  // starts where the handle stands
  EXPECT_EQ(view.read16(), 0x0304u);
  EXPECT_EQ(f.position(), 4u);
  uint8_t b = 0;
  ASSERT_EQ(f.read(&b, 1), 1);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(view.position(), 5u);
  EXPECT_EQ(view.read8(), 6);  // the byte after the handle's read, as position() promised
  ASSERT_TRUE(f.seek_cur(-6));
  EXPECT_EQ(view.position(), 0u);
  EXPECT_EQ(view.read8(), 1);
  const uint8_t x = 0xEE;
  ASSERT_EQ(view.write(&x, 1), 1);
  EXPECT_EQ(f.position(), 2u);
  ASSERT_TRUE(f.seek_set(1));
  EXPECT_EQ(view.read8(), 0xEE);
}

TEST(ByteArray, AppendsBigEndianAndClearFreesEverything) {
  ByteArray bytes;
  bytes.append32(0x0000000C);
  bytes.append("uuid");
  bytes.append16(0xA1B2);
  bytes.append64(0x0102030405060708ULL);
  bytes.append8(0xFF);
  const Bytes expected = {0, 0, 0, 12, 'u', 'u', 'i', 'd', 0xA1, 0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  EXPECT_EQ(Bytes(bytes.data(), bytes.data() + bytes.size()), expected);
  ByteArray copy(bytes.data(), bytes.size());
  copy.append(bytes);
  EXPECT_EQ(copy.size(), 2 * expected.size());
  bytes.clear();
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_TRUE(bytes.empty());
}

TEST(FileIO, WritingOverAFileLeavesOnlyTheNewBytes) {
  TempDir dir;
  const std::wstring path = dir.wide("over.json");
  const auto writeText = [&](const std::string& text) {
    return FileIO::open_w_over(path, [&](FileIO& f) { f.write(text.data(), text.size()); });
  };
  const auto content = [&] { return testsupport::readFile(dir.path() / "over.json"); };
  const std::string first = "a longer first text";
  ASSERT_TRUE(writeText(first));  // created
  EXPECT_EQ(content(), Bytes(first.begin(), first.end()));
  ASSERT_TRUE(writeText("short"));  // written over and cut
  EXPECT_EQ(content(), Bytes({'s', 'h', 'o', 'r', 't'}));
  ASSERT_TRUE(writeText(""));
  EXPECT_TRUE(content().empty());

  // A device is written as it is: nothing to cut, no failure.
  EXPECT_TRUE(FileIO::open_w_over(L"/dev/null", [](FileIO& f) { EXPECT_EQ(f.write("[]\n", 3), 3); }));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(FileIO::open_w_over(dir.wide("missing/over.json"), [](FileIO&) { ADD_FAILURE(); }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("over.json, 'w') failed.\n"), std::string::npos);
}
