// The cause of a failed write as a person reads it: a full disk and the shell's file-size limit are
// named; anything else is left to the failure's own message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gltk/wchar.h"
#include "stitcher/driver/write_failure.h"

namespace {

struct Case {
  const char* name;
  uint64_t fileSize, freeBytes, sizeLimit;
  const char* expected;  // a part of the sentence, or "" for none
};

std::string text(const std::wstring& w) { return GLTK::wchar::wcs2mbs(w); }

}  // namespace

TEST(WriteFailure, NamesAFullDiskAndTheFileSizeLimit) {
  const Case cases[] = {
      {"plenty of room, no limit", 5u << 20, 10ull << 30, UINT64_MAX, ""},
      {"full disk", 5u << 20, 4096, UINT64_MAX, "the disk that holds it is full"},
      {"unknown room", 5u << 20, UINT64_MAX, UINT64_MAX, ""},
      {"at the size limit", 102400, 10ull << 30, 102400, "file-size limit of 102400 bytes (ulimit -f)"},
      {"well below the limit", 1u << 20, 10ull << 30, 1ull << 30, ""},
      {"limit before a full disk", 102400, 0, 102400, "file-size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sentence = text(writeFailure(L"/out/movie.mp4", c.fileSize, c.freeBytes, c.sizeLimit));
    if (c.expected[0] == '\0') {
      EXPECT_EQ(sentence, "");
    } else {
      EXPECT_NE(sentence.find(c.expected), std::string::npos) << sentence;
      EXPECT_NE(sentence.find("/out/movie.mp4"), std::string::npos) << sentence;
    }
  }
}
