#include "gltk/console.h"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "gltk/wchar.h"

namespace GLTK {

namespace {

// Formats a wide printf text of any length.
std::wstring vformat(const wchar_t* format, va_list args) {
  std::vector<wchar_t> buffer(512);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buffer.data(), static_cast<size_t>(n));
    // vswprintf gives -1 both for "too small" and for an encoding error; stop growing at 16 MB.
    if (buffer.size() >= (size_t{1} << 24)) return std::wstring(buffer.data());
    buffer.resize(buffer.size() * 4);
  }
}

// Wide text to the locale's bytes without the 2048 cut of wcs2mbs: console lines may be long.
std::string toBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); pos += wchar::kMaxChars / 8) {
    bytes += wchar::wcs2mbs(std::wstring_view(text).substr(pos, wchar::kMaxChars / 8));
  }
  return bytes;
}

void write(const std::string& bytes) {
  // stdio locks the stream per call; one fwrite keeps a text whole between threads.
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void writeError(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

// One formatted text to the streams its kind goes to: standard output, standard error, or both.
void emit(const wchar_t* format, va_list args, bool toOut, bool toError) {
  if (!toOut && !toError) return;
  const std::string bytes = toBytes(vformat(format, args));
  if (toOut) write(bytes);
  if (toError) writeError(bytes);
}

}  // namespace

void Console::out(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = vformat(format, args);
  va_end(args);
  write(toBytes(text));
}

void Console::dump(const wchar_t* format, const void* bytes, size_t length, ...) {
  va_list args;
  va_start(args, length);
  std::wstring text = vformat(format, args);
  va_end(args);
  const auto* p = static_cast<const unsigned char*>(bytes);
  wchar_t hex[8];
  for (size_t i = 0; i < length; ++i) {
    std::swprintf(hex, 8, L" %02X", p[i]);
    text += hex;
  }
  text += L'\n';
  write(toBytes(text));
}

void Console::outNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

namespace {

std::atomic<bool> g_verbose{false};

}  // namespace

bool Console::toTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void Console::setVerbose(bool verbose) { g_verbose.store(verbose); }

bool Console::verbose() { return g_verbose.load(); }

void Console::debug(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(format, args, !toTerminal() || verbose(), false);
  va_end(args);
}

void Console::progress(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(format, args, !toTerminal(), false);
  va_end(args);
}

void Console::why(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(format, args, !toTerminal(), true);
  va_end(args);
}

void Console::note(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(format, args, !toTerminal(), toTerminal());
  va_end(args);
}

void Console::init_locale() {
  // Only the character type follows the environment; numbers stay in the "C" form.
  const char* ctype = std::setlocale(LC_CTYPE, "");
  if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace GLTK
