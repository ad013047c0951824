// The maker-note parser reports bad bytes by throwing a constant text; the tests compare that text.
#pragma once

#include <string>

// The message an operation throws, or "" when it does not throw.
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const char* message) {
    return message;
  }
  return "";
}
