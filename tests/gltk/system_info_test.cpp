// The machine description shown with every usage text.
#include <gtest/gtest.h>

#include <cstring>

#include "gltk/system_info.h"

namespace {

TEST(SystemInfoTest, BrandStringLosesTrailingSpacesAndStopsAtItsZero) {
  // Twelve registers of 4 bytes make up the 48 bytes of the brand text.
  unsigned registers[12] = {};
  // The text and its six spaces take 24 bytes and the other 24 are zero, so both the stop at the
  // zero and the trimming are exercised.
  char brand[48] = "Test CPU @ 3.00GHz      ";
  std::memcpy(registers, brand, 48);
  EXPECT_EQ(GLTK::SystemInfo::cpuBrandFromRegisters(registers), "Test CPU @ 3.00GHz");
}

TEST(SystemInfoTest, OsTextFromOsRelease) {
  struct Case {
    const char* osRelease;
    const char* kernel;
    const wchar_t* text;
    unsigned major;
  };
  // The cases cover double, single and no quotes, keys in either order, and missing values, which
  // read "(unknown)". The major version is the leading number, so 39.1 gives 39, while "rolling"
  // or no version gives 0. PRETTY_NAME is not used, or the first text would contain "bookworm".
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64",
       L"Debian GNU/Linux 12 (6.1.0-18-amd64)", 12},
      {"NAME=Fedora\nVERSION_ID=39.1\n", "6.5.0", L"Fedora 39.1 (6.5.0)", 39},
      {"NAME='Alpine Linux'\nVERSION_ID=3.19.0\n", "", L"Alpine Linux 3.19.0 ((unknown))", 3},
      {"NAME=\"Debian GNU/Linux\"\n", "6.1.0", L"Debian GNU/Linux (unknown) (6.1.0)", 0},
      {"", "", L"(unknown) (unknown) ((unknown))", 0},
      {"VERSION_ID=rolling\nNAME=Arch\n", "6.7", L"Arch rolling (6.7)", 0},
  };
  for (const Case& c : cases) {
    const auto v = GLTK::SystemInfo::osVersionFrom(c.osRelease, c.kernel);
    EXPECT_EQ(v.text, c.text) << c.osRelease;
    EXPECT_EQ(v.major, c.major) << c.osRelease;
  }
}

TEST(SystemInfoTest, PrintedNamesCarryTheBlockListFlagAndTheMajorVersion) {
  GLTK::SystemInfo info;  // no GL context here: the GL text says so
  info.cpuText = "Some CPU";
  info.osText = L"Debian GNU/Linux 12 (6.1.0)";
  info.osMajor = 12;
  // The number in brackets is the block list flag, 0 here; the system's name adds the major
  // version after a colon.
  EXPECT_EQ(info.cpuName(), L"'Some CPU' (0)");
  EXPECT_EQ(info.openglRendererName(), L"'unknown' (0)");
  EXPECT_EQ(info.osProductName(), L"'Debian GNU/Linux 12 (6.1.0)' (0:12)");
}

}  // namespace
