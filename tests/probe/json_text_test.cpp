// Camera texts and numbers as the probe writes them into its JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "probe/json_text.h"

namespace {

TEST(JsonText, CameraTexts) {
  const struct {
    std::string bytes;
    std::wstring json;
  } cases[] = {
      {"KESTO OMNIRA Kite", L"\"KESTO OMNIRA Kite\""},
      {"say \"hi\"", L"\"say  hi\""},                   // quote → space, trailing space removed
      {std::string("ab\0cd", 5), L"\"ab\""},            // ends at the first zero byte
      {"tab\there\r\n", L"\"tab here\""},               // control bytes → spaces
      {"caf\xC3\xA9!", L"\"caf  !\""},                  // non-ASCII bytes → spaces
      {"C:\\dir\\", L"\"C:\\\\dir\\\\\""},              // a backslash is escaped
      {"   ", L"\"\""},
      {"", L"\"\""},
      {"\x7F", L"\"\x7F\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeJson::toJsonValueL(c.bytes), c.json);
}

TEST(JsonText, Numbers) {
  EXPECT_EQ(ProbeJson::number(123.5f), "123.5");
  EXPECT_EQ(ProbeJson::number(-0.000123456789f), "-0.000123457");
  EXPECT_EQ(ProbeJson::number(1234567.0f), "1.23457e+06");
  EXPECT_EQ(ProbeJson::number(std::nanf("")), "null");
  EXPECT_EQ(ProbeJson::number(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(ProbeJson::wideNumber(90.0f), L"90");
}

}  // namespace
