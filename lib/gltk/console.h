// The one console writer of the stitching and probe programs: wide printf-style text to standard
// output, flushed at once so that the viewer reading our output sees every line as it happens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GLTK {

class Console {
public:
  // Formats with the wide printf rules ("%ls" for wide strings, "%s" for narrow ones), writes the
  // text to standard output in the locale's multibyte encoding and flushes. Safe from any thread:
  // one call writes one whole text.
  static void out(const wchar_t* format, ...);
  // out(format, ...), then " %02X" for each of the `length` bytes, then "\n".
  static void dump(const wchar_t* format, const void* bytes, size_t length, ...);
  // Narrow printf to standard output, flushed; for the few reports that are narrow text.
  static void outNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Called first thing by every program. Takes the character encoding from the environment so that
  // paths and texts convert to and from wide strings; numbers keep the "C" formatting.
  static void init_locale();
};

}  // namespace GLTK
