// The sensor record files: valid JSON whatever the samples hold, the yaw values only while they last.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "probe/record_file.h"
#include "tests/support/temp_dir.h"

namespace {

using Gravity = AccelSensorStreamEmbed::TopBottomCorrection;
using Gyro = AccelSensorStreamEmbed::Gyro;

// The whole file comes back byte for byte as one string, so an expectation also covers the
// separators between records and the closing newline.
std::string text(const std::filesystem::path& path) {
  const auto bytes = testsupport::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(RecordFile, GravityWithYawWhileItLasts) {
  testsupport::TempDir dir;
  // Three samples meet two yaw values, so the third record must come out without the "yaw" key.
  // The second timestamp is 2^64 - 1, which a detour through a double would round.
  const std::vector<Gravity> gravity = {{-32768, 0, 8192, 0, 1}, {1, 2, 3, 0, 18446744073709551615ull}, {4, 5, 6, 0, 7}};
  const std::vector<float> yaw = {0.5f, -1.25f};
  ASSERT_TRUE(RecordFile::dumpXYZT(dir.wide("d.json"), gravity, &yaw));
  EXPECT_EQ(text(dir.path() / "d.json"),
            "[{\"x\":-32768,\"y\":0,\"z\":8192,\"yaw\":0.5,\"timestamp\":1},\n"
            "{\"x\":1,\"y\":2,\"z\":3,\"yaw\":-1.25,\"timestamp\":18446744073709551615},\n"
            "{\"x\":4,\"y\":5,\"z\":6,\"timestamp\":7}]\n");
}

TEST(RecordFile, FloatsThatJsonCannotHold) {
  testsupport::TempDir dir;
  // JSON has no number for NaN or infinity, so both must be written as null.
  const std::vector<Gyro> gyro = {{0.1f, std::nanf(""), INFINITY, 0, 5}, {1e-7f, -2.5f, 3e9f, 0, 6}};
  ASSERT_TRUE(RecordFile::dumpXYZT(dir.wide("b.json"), gyro));
  // The parser throws on malformed text, so getting past this line already shows that the file is
  // valid JSON.
  const auto json = nlohmann::json::parse(text(dir.path() / "b.json"));
  EXPECT_FLOAT_EQ(json[0]["x"].get<float>(), 0.1f);
  EXPECT_TRUE(json[0]["y"].is_null());
  EXPECT_TRUE(json[0]["z"].is_null());
  EXPECT_FLOAT_EQ(json[1]["z"].get<float>(), 3e9f);
}

TEST(RecordFile, EmptyAndLargeLists) {
  testsupport::TempDir dir;
  ASSERT_TRUE(RecordFile::dumpXYZT(dir.wide("e.json"), std::vector<AccelSensorStreamEmbed::Ecompass>{}));
  EXPECT_EQ(text(dir.path() / "e.json"), "[]\n");
  // More than one piece of text: the pieces join up.
  std::vector<Gyro> many(60000);
  // Numbering the samples lets the last timestamp, 59999, show that the end of the list arrived.
  for (size_t i = 0; i < many.size(); ++i) many[i].t = i;
  ASSERT_TRUE(RecordFile::dumpXYZT(dir.wide("m.json"), many));
  const auto json = nlohmann::json::parse(text(dir.path() / "m.json"));
  ASSERT_EQ(json.size(), many.size());
  EXPECT_EQ(json.back()["timestamp"], many.size() - 1);
  EXPECT_FALSE(RecordFile::dumpXYZT(dir.wide("no/such/dir.json"), many));
}

}  // namespace
