// The maker-note parser reports bad bytes by throwing an ExifError with a message; the tests compare
// that text.
#pragma once

#include <string>

#include "meta/exif_parser.h"

// The message an operation throws, or "" when it does not throw.
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const ExifError& error) {
    return error.what();
  }
  return "";
}
