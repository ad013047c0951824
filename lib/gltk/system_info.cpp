/*
 * Collects the processor brand, the GL renderer and the operating-system version as text once, in
 * the SystemInfo constructor, and formats them for printing. The brand comes from the cpuid
 * instruction, the system version from the os-release file and uname, and a source that yields
 * nothing is replaced by a placeholder. Parsing is kept apart from reading: the two static
 * functions work on their arguments alone. show() prints the stored fields, so a GL context
 * matters only during construction.
 */
#include "gltk/system_info.h"

#include <epoxy/gl.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"

namespace GLTK {

namespace {

std::string readCpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 reports the highest extended leaf; the brand string needs 0x80000002 to
  // 0x80000004.
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  if (eax < 0x80000004u) return "unknown";
  unsigned registers[12];
  for (unsigned i = 0; i < 3; ++i) {
    // Each leaf yields four registers, 16 bytes of text, so i = 2 fills registers 8 to 11 and
    // completes the 48 bytes.
    __cpuid(0x80000002u + i, registers[i * 4], registers[i * 4 + 1], registers[i * 4 + 2], registers[i * 4 + 3]);
  }
  return SystemInfo::cpuBrandFromRegisters(registers);
#else
  return "unknown";
#endif
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of KEY=VALUE in os-release form, without the optional quotes.
std::string osReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Matching from the line start and including the "=" keeps PRETTY_NAME from answering for
    // NAME. The first matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::wstring quoted(const std::string& text, const std::wstring& tail) {
  return L"'" + wchar::mbs2wcs(text) + L"' (" + tail + L")";
}

}  // namespace

SystemInfo::SystemInfo() {
  cpuText = readCpuBrand();
  if (GLTKContext::anyCurrent()) {
    const auto* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glText = std::string(vendor ? vendor : "unknown") + " " + (renderer ? renderer : "unknown");
  } else {
    glText = "unknown";
  }
  detectOSVersion();
}

std::string SystemInfo::cpuBrandFromRegisters(const unsigned (&registers)[12]) {
  // The text may fill all 48 bytes without a zero, so one more byte holds the terminator.
  char brand[49];
  std::memcpy(brand, registers, 48);
  brand[48] = '\0';
  std::string text(brand);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

SystemInfo::OsVersion SystemInfo::osVersionFrom(const std::string& osRelease, const std::string& kernelRelease) {
  std::string name = osReleaseValue(osRelease, "NAME");
  std::string version = osReleaseValue(osRelease, "VERSION_ID");
  std::string build = kernelRelease;
  if (name.empty()) name = "(unknown)";
  if (version.empty()) version = "(unknown)";
  if (build.empty()) build = "(unknown)";
  OsVersion result;
  result.text = wchar::mbs2wcs(name + " " + version + " (" + build + ")");
  // "22.04" gives 2, then 2 × 10 + 2 = 22, and stops at the dot. "20240115" stops at 202401, the
  // first value above the limit. "(unknown)" has no leading digit and leaves 0.
  for (char c : version) {
    if (c < '0' || c > '9') break;
    result.major = result.major * 10 + static_cast<unsigned>(c - '0');
    if (result.major > 100000) break;  // nonsense; keep it from overflowing
  }
  return result;
}

void SystemInfo::detectOSVersion() {
  std::string osRelease = readFile("/etc/os-release");
  if (osRelease.empty()) osRelease = readFile("/usr/lib/os-release");
  struct utsname uts {};
  // A failed uname leaves the release empty, which osVersionFrom turns into "(unknown)".
  const std::string kernel = uname(&uts) == 0 ? std::string(uts.release) : std::string();
  const OsVersion v = osVersionFrom(osRelease, kernel);
  osText = v.text;
  osMajor = v.major;
}

std::wstring SystemInfo::cpuName() const {
  return quoted(cpuText, std::to_wstring(isCpuBlackListed() ? 1 : 0));
}

std::wstring SystemInfo::openglRendererName() const {
  return quoted(glText, std::to_wstring(isOpenGLBlackListed() ? 1 : 0));
}

std::wstring SystemInfo::osProductName() const {
  return L"'" + osText + L"' (0:" + std::to_wstring(osMajor) + L")";
}

void SystemInfo::show() const {
  Console::out(L"CPUBrandString: %ls\n", cpuName().c_str());
  Console::out(L"OpenGLRenderer: %ls\n", openglRendererName().c_str());
  Console::out(L"OSProductName : %ls\n", osProductName().c_str());
  Console::out(L"\n");
}

}  // namespace GLTK
