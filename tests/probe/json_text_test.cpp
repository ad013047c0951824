// Camera texts and numbers as the probe writes them into its JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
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

// The numbers are formatted without a stream; they must still be what a C-locale stream writes, at the
// edges of the fixed and exponent forms and of rounding too.
TEST(JsonText, NumbersAsAClassicStreamWritesThem) {
  const float values[] = {0.0f,      -0.0f,        1.0f,       -1.5f,        0.1f,         1e-4f,  9.99999e-5f,
                          1e-5f,     999999.0f,    999999.5f,  1e6f,         123456.75f,   3.4028235e38f,
                          1.1754944e-38f, 1.4e-45f, -359.99f,  16384.0f,     2.5e-7f,      0.3333333f};
  for (const float value : values) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    EXPECT_EQ(ProbeJson::number(value), stream.str()) << value;
  }
  char small[3];
  EXPECT_EQ(ProbeJson::appendNumber(small, small + sizeof small, 123456.0f), small) << "no room: nothing written";
}

}  // namespace
