// Dataset parsing (strings, arrays, DeviceInfo, plug-in information, storage) and the datasets the
// tools build (ObjectInfo, plug-in settings).
#include <gtest/gtest.h>

#include "camera/ptp/ptp_datasets.h"
#include "camera_model.h"

namespace {

// Feeds byte images to the dataset parsers and checks the builders' output at fixed offsets. The
// string helper writes its count byte as given, widens each character to two bytes and adds no
// terminator, so callers pass the '\0' themselves and can make count and text disagree. DeviceInfo
// input comes from the simulated camera's own builder, which ties that parser and the simulator to
// one layout. Malformed input must come back as a refusal, not as a partly filled result.
std::vector<uint8_t> ptpString(uint8_t numChars, const std::string& text) {
  std::vector<uint8_t> v{numChars};
  for (char c : text) v.insert(v.end(), {static_cast<uint8_t>(c), 0});
  return v;
}

TEST(PtpString, NumCharsCountsTheTerminator) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {{0}, true, ""},
      {ptpString(5, std::string("abcd") + '\0'), true, "abcd"},
      {ptpString(1, std::string(1, '\0')), true, ""},
      {ptpString(5, "abcd"), false, ""},  // the terminator unit is missing
      {{}, false, ""},
      {{3, 'a', 0, 'b'}, false, ""},      // half a unit
      {{3, 0xE9, 0x01, 'b', 0, 0, 0}, true, "\xE9" "b"},  // the low byte of each unit is kept
      {{4, 'a', 0, 0, 0, 'c', 0, 0, 0}, true, "a"},       // a zero unit ends the text
  };
  for (const auto& c : cases) {
    ptp::ByteReader in(c.bytes);
    // Starts non-empty, so the cases that expect "" prove that the reader overwrites the text.
    std::string text = "x";
    EXPECT_EQ(ptp::readPtpString(in, text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(PtpString, AcceptsTheLongestString) {
  // 254 characters plus the terminator make 255, the largest value the count byte can hold.
  std::string text(254, 'z');
  auto bytes = ptpString(255, text + '\0');
  ptp::ByteReader in(bytes);
  std::string out;
  ASSERT_TRUE(ptp::readPtpString(in, out));
  EXPECT_EQ(out, text);
  // The whole string must be consumed, or the next field of a dataset would start at the wrong
  // byte.
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(PtpDeviceInfo, ParsesTheSimulatedCamerasDataset) {
  auto bytes = camsim::CameraModel::buildDeviceInfo("KESTO", "KESTO OMNIRA Ibis", "1.11.1", "SN1");
  auto d = ptp::parseDeviceInfo(bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->StandardVersion, 100);
  EXPECT_EQ(d->VendorExtensionDesc, "kesto.com: 1.0;");
  // These expectations mirror the lists in buildDeviceInfo(); a change there has to be repeated
  // here.
  EXPECT_EQ(d->OperationsSupported.size(), 18u);
  EXPECT_EQ(d->OperationsSupported.front(), 0x1001);
  EXPECT_EQ(d->DevicePropertiesSupported, (std::vector<uint16_t>{0x5001, 0xD828}));
  EXPECT_EQ(d->Manufacturer, "KESTO");
  EXPECT_EQ(d->Model, "KESTO OMNIRA Ibis");
  EXPECT_EQ(d->DeviceVersion, "1.11.1");
  EXPECT_EQ(d->SerialNumber, "SN1");
}

TEST(PtpDeviceInfo, EveryTruncationIsRefused) {
  auto bytes = camsim::CameraModel::buildDeviceInfo("KESTO", "KESTO OMNIRA Ibis", "1.11.1", "SN1");
  // Covers each proper prefix, from no bytes up to one byte short, where the serial number's
  // terminator is cut in half.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(ptp::parseDeviceInfo(std::span(bytes.data(), n))) << "length " << n;
}

TEST(PtpDeviceInfo, ALyingArrayCountIsRefusedBeforeAllocating) {
  auto bytes = camsim::CameraModel::buildDeviceInfo("K", "M", "V", "S");
  // OperationsSupported's count sits after the header (2+4+2), the description and FunctionalMode.
  const size_t at = 8 + 1 + 2 * bytes[8] + 2;
  // The description has 15 characters, so bytes[8] is 16 and `at` is 8 + 1 + 32 + 2 = 43. The
  // count becomes 0xFFFFFFFF with far fewer bytes behind it.
  bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
  EXPECT_FALSE(ptp::parseDeviceInfo(bytes));
}

TEST(PtpPluginInfo, CommandsAbsentWhenNumCharsIsZero) {
  std::vector<uint8_t> b;
  for (auto s : {"Night", "com.kesto.night", "2.1.0"}) {
    auto p = ptpString(static_cast<uint8_t>(std::string(s).size() + 1), std::string(s) + '\0');
    b.insert(b.end(), p.begin(), p.end());
  }
  // Five single bytes follow the strings. The last two are above 127, so a signed byte would not
  // compare equal.
  b.insert(b.end(), {1, 1, 0, 200, 255});
  auto withoutCommands = b;
  // A lone zero count byte stands for the absent commands; `b` itself stays without it for the
  // second half of the test.
  withoutCommands.push_back(0);
  auto p = ptp::parsePluginInfo(withoutCommands);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->PluginName, "Night");
  EXPECT_EQ(p->PackageName, "com.kesto.night");
  EXPECT_EQ(p->Version, "2.1.0");
  EXPECT_EQ(p->Boot, 200);
  EXPECT_EQ(p->Force, 255);
  EXPECT_FALSE(p->hasCommands);

  auto cmd = ptpString(3, std::string("go") + '\0');
  b.insert(b.end(), cmd.begin(), cmd.end());
  p = ptp::parsePluginInfo(b);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->hasCommands);
  EXPECT_EQ(p->Commands, "go");
  // Cuts the terminator of the commands in half, which refuses the whole dataset.
  b.pop_back();
  EXPECT_FALSE(ptp::parsePluginInfo(b));
}

TEST(PtpArrays, U32ArrayChecksItsCount) {
  EXPECT_EQ(*ptp::parseU32Array(std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 1, 0}),
            (std::vector<uint32_t>{1, 0x10007}));
  EXPECT_EQ(*ptp::parseU32Array(std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint32_t>{});
  // The count says 2, but only one element follows.
  EXPECT_FALSE(ptp::parseU32Array(std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(ptp::parseU32Array(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(ptp::parseU32Array(std::vector<uint8_t>{1, 0}));
}

TEST(PtpStorage, FreeSpaceIsTheWordAtFourteen) {
  std::vector<uint8_t> info(22, 0);
  // The word spans bytes 14 to 21, low byte first, so 0x01 sets its lowest bit and 0x80 in byte 21
  // its highest.
  info[14] = 0x01;
  info[21] = 0x80;
  EXPECT_EQ(*ptp::parseStorageFreeSpace(info), 0x8000000000000001ull);
  info.pop_back();
  EXPECT_FALSE(ptp::parseStorageFreeSpace(info));
}

TEST(PtpValues, SixteenBitNumbersIgnoreAnOddByte) {
  EXPECT_EQ(ptp::parseU16Values(std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(ptp::parseU16Values(std::vector<uint8_t>{1, 0, 2}), (std::vector<uint16_t>{1}));
  EXPECT_TRUE(ptp::parseU16Values({}).empty());
}

TEST(PtpObjectInfo, FirmwareDatasetOfTwelveCharacterName) {
  auto d = *ptp::buildFirmwareObjectInfo(0x00010001, 1024000, "nb2_v001.frm");
  // 52 fixed bytes, the count byte, 13 units of 2 bytes, three empty strings and one padding byte:
  // 52 + 1 + 26 + 3 + 1 = 83.
  ASSERT_EQ(d.size(), 83u);
  EXPECT_EQ(d[0], 0x01);
  EXPECT_EQ(d[2], 0x01);
  EXPECT_EQ(d[4], 0x02);
  EXPECT_EQ(d[5], 0xB8);
  // 1024000 is 0x0FA000, stored as 00 A0 0F.
  EXPECT_EQ(d[8] | d[9] << 8 | d[10] << 16, 1024000);
  EXPECT_EQ(d[52], 13);
  EXPECT_EQ(d[53], 'n');
  EXPECT_EQ(d[54], 0);
  EXPECT_EQ(d[53 + 2 * 11], 'm');
  for (size_t i = 77; i < 83; ++i) EXPECT_EQ(d[i], 0) << i;  // terminator, three empty strings, padding
  // 255 characters and a terminator would need a count of 256, which one byte cannot hold.
  EXPECT_FALSE(ptp::buildFirmwareObjectInfo(1, 1, std::string(255, 'a')));
}

TEST(PtpPluginSettings, BlockLayoutAndLimit) {
  // An empty text gets count 0, yet two zero bytes still follow, so a block takes 5 + 2n bytes for
  // n characters.
  EXPECT_EQ(*ptp::buildPluginSettings(1, 0, ""), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(*ptp::buildPluginSettings(2, 3, "ab"), (std::vector<uint8_t>{2, 3, 3, 'a', 0, 'b', 0, 0, 0}));
  auto longest = ptp::buildPluginSettings(0, 0, std::string(125, 'x'));
  ASSERT_TRUE(longest);
  // 5 + 2 * 125 = 255; one more character would take 257 bytes and is refused.
  EXPECT_EQ(longest->size(), 255u);
  EXPECT_EQ((*longest)[2], 126);
  EXPECT_FALSE(ptp::buildPluginSettings(0, 0, std::string(126, 'x')));
}

}  // namespace
