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

  // For a person at a terminal the programs' standard output is kept to what that person needs; for a
  // program that reads it (standard output is no terminal) every text stays as it always was.
  //   debug:    the developers' lines (decisions, flags read and set); a terminal sees them with -v only.
  //   progress: the running "processing ..." lines; a terminal sees the one-line display instead.
  //   why:      the cause of a refusal or failure: on standard error always, and on standard output
  //             as before when that is no terminal.
  static void debug(const wchar_t* format, ...);
  static void progress(const wchar_t* format, ...);
  static void why(const wchar_t* format, ...);
  //   note:     a line for whoever watches the run: standard output as always when that is no terminal,
  //             standard error (beside the progress display) on a terminal.
  static void note(const wchar_t* format, ...);
  // Whether standard output is a terminal (read once), and -v.
  static bool toTerminal();
  static void setVerbose(bool verbose);
  static bool verbose();

  // Called first thing by every program. Takes the character encoding from the environment so that
  // paths and texts convert to and from wide strings; numbers keep the "C" formatting.
  static void init_locale();
};

}  // namespace GLTK
