// The few JSON pieces the probe writes: camera texts as JSON strings and numbers in the C locale.
#pragma once

#include <string>
#include <string_view>

namespace ProbeJson {

// A byte string as a JSON string: the bytes up to the first zero byte, every double quote, control
// byte and non-ASCII byte turned into a space, trailing white space removed, a backslash escaped,
// enclosed in double quotes. Whatever the camera or a damaged file wrote, the result is valid JSON and
// plain ASCII.
std::wstring toJsonValueL(std::string_view bytes);

// A float in the stream's default format (six significant digits, C locale); "null" for a value that
// is not a number or infinite, which JSON cannot hold.
std::string number(float value);
// The same text written at first (31 bytes are always enough); returns its end, or first when it does
// not fit.
char* appendNumber(char* first, char* last, float value);
std::wstring wideNumber(float value);

}  // namespace ProbeJson
