// Console output and the wide/multibyte conversions at the system boundary.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "gltk/console.h"
#include "gltk/wchar.h"

namespace {

// Checks console output byte by byte through captured stdout, and the conversions between wide and
// multibyte text by their lengths and round trips. The locale is set once, before the first test,
// because the non-ASCII expectations are UTF-8 bytes and the conversions depend on it.
class ConsoleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { GLTK::Console::init_locale(); }
};

TEST_F(ConsoleTest, DumpAppendsEachByteAsTwoHexDigitsAndANewline) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x10};
  testing::internal::CaptureStdout();
  // The length is given apart from the data, so the leading zero byte is printed like the others
  // and does not end the dump.
  GLTK::Console::dump(L"box %ls:", bytes, 3, L"RMKN");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "box RMKN: 00 AB 10\n");
}

TEST_F(ConsoleTest, OutMixesNarrowAndWideArgumentsAndKeepsNonAsciiText) {
  testing::internal::CaptureStdout();
  GLTK::Console::out(L"%s|%ls|%d|%0.4f\n", "narrow", L"w\u00e9de", 42, 1.5);
  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
  // and "de" would be read as part of it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "narrow|w\xc3\xa9" "de|42|1.5000\n");
}

TEST_F(ConsoleTest, OutWritesTextsLongerThanAnyFixedBuffer) {
  const std::wstring longText(100000, L'x');
  testing::internal::CaptureStdout();
  GLTK::Console::out(L"%ls\n", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 100001u);
}

TEST_F(ConsoleTest, NumbersUseTheDecimalPointWhateverTheEnvironment) {
  testing::internal::CaptureStdout();
  // In a locale with a decimal comma this would print "3,25".
  GLTK::Console::out(L"%0.2f", 3.25);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3.25");
}

TEST_F(ConsoleTest, ConversionsAreCutAt2048) {
  const std::string ascii(3000, 'a');
  EXPECT_EQ(GLTK::wchar::mbs2wcs(ascii).size(), 2048u);
  EXPECT_EQ(GLTK::wchar::wcs2mbs(std::wstring(3000, L'a')).size(), 2048u);
  // A short text is bounded by twice its length, which always holds the whole result.
  EXPECT_EQ(GLTK::wchar::mbs2wcs("abc"), L"abc");
  // Two-byte characters: 1100 of them are 2200 bytes; the cut never splits one.
  const std::string bytes = GLTK::wchar::wcs2mbs(std::wstring(1100, L'\u00e9'));
  EXPECT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(GLTK::wchar::mbs2wcs(bytes), std::wstring(1024, L'\u00e9'));
}

TEST_F(ConsoleTest, PathsWithInvalidBytesRoundTrip) {
  const std::string path = "/tmp/clip\xff\xfe.MOV";
  const std::wstring wide = GLTK::wchar::mbs2wcs(path);
  // Each invalid byte becomes exactly one wide character, 15 on both sides, which is what lets the
  // next check get the same bytes back.
  EXPECT_EQ(wide.size(), path.size());
  EXPECT_EQ(GLTK::wchar::wcs2mbs(wide), path);
  EXPECT_EQ(GLTK::wchar::wcs2mbs(GLTK::wchar::mbs2wcs("caf\xc3\xa9")), "caf\xc3\xa9");
}

}  // namespace
