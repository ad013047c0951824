// Readable names for parameterised test cases: a case's description as a test name (letters, digits
// and underscores only, as GoogleTest requires).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string paramName(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "unnamed" : name;
}

}  // namespace testsupport
