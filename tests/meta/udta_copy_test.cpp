// The copy of a source's user data keeps its whole camera boxes and leaves out a broken one and what
// follows it (where the next box would start is unknown), with the box's size following.
#include <gtest/gtest.h>

#include <string>

#include "meta/meta_builder.h"
#include "mp4/byte_array.h"
#include "tests/support/box_builder.h"

namespace {

using testsupport::BoxBuilder;
using testsupport::Bytes;

ByteArray toArray(const Bytes& bytes) { return ByteArray(bytes.data(), bytes.size()); }

Bytes fromArray(const ByteArray& bytes) { return Bytes(bytes.data(), bytes.data() + bytes.size()); }

// A user-data box holding @mod and RDTB (whole), then `tail` (raw bytes that may be broken).
Bytes userData(bool large, const Bytes& tail) {
  BoxBuilder b;
  if (large) {
    b.openLarge("udta");
  } else {
    b.open("udta");
  }
  b.box("@mod", Bytes{'K', 'i', 't', 'e'}).box("RDTB", Bytes(20, 7)).bytes(tail);
  return b.close().data();
}

// The same box with only its whole children: what the copy must become.
Bytes wholePart(bool large) { return userData(large, {}); }

TEST(UserDataCopy, KeepsTheWholeBoxesAndLeavesOutABrokenOneAndWhatFollows) {
  struct Case {
    const char* label;
    Bytes tail;
    bool broken;
  };
  const Case cases[] = {
      {"all whole", BoxBuilder().box("@xyz", Bytes(10, 1)).data(), false},
      {"a 64-bit child, whole", BoxBuilder().openLarge("RDTC").zeros(4).close().data(), false},
      {"claims more than is left", BoxBuilder().header(5000, "@xyz").zeros(26).data(), true},
      {"size below its header", BoxBuilder().header(3, "RDTD").zeros(8).box("RDTG", Bytes(4, 1)).data(), true},
      {"64-bit size past the end", BoxBuilder().largeHeader(uint64_t{1} << 40, "RDT1").zeros(4).data(), true},
      {"a header cut short", Bytes{0, 0, 0}, true},
      {"size 0 (to the end) is no camera box", BoxBuilder().header(0, "RDT2").zeros(4).data(), true},
  };
  for (const bool large : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (large ? ", 64-bit user data" : ""));
      ByteArray copy = toArray(userData(large, c.tail));
      testing::internal::CaptureStdout();
      MetaBuilder::keepWholeChildren(copy, L"src.mov");
      const std::string out = testing::internal::GetCapturedStdout();
      if (!c.broken) {
        EXPECT_EQ(fromArray(copy), userData(large, c.tail));
        EXPECT_EQ(out, "");
        continue;
      }
      EXPECT_EQ(fromArray(copy), wholePart(large));
      EXPECT_NE(out.find(" of src.mov is broken (it claims "), std::string::npos) << out;
      EXPECT_EQ(out.rfind("MP4: the box moov.udta.", 0), 0u) << out;
    }
  }
}

}  // namespace
