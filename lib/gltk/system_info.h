// A description of the machine shown with every usage text: processor brand, OpenGL renderer and
// operating-system version.
#pragma once

#include <string>

namespace GLTK {

class SystemInfo {
public:
  // Fills every field; the GL text needs a current GL context (without one it reads "unknown").
  SystemInfo();
  virtual ~SystemInfo() = default;

  std::string cpuText;   // processor brand string, or "unknown"
  std::string glText;    // GL vendor, " ", GL renderer
  unsigned osMajor = 0;  // leading number of the OS version
  std::wstring osText;   // name, " ", version, " (", kernel release, ")"

  std::wstring cpuName() const;
  std::wstring openglRendererName() const;
  std::wstring osProductName() const;
  bool isCpuBlackListed() const { return false; }
  bool isOpenGLBlackListed() const { return false; }
  void show() const;

  // The pieces, separate so that they can be checked on any input.
  static std::string cpuBrandFromRegisters(const unsigned (&registers)[12]);
  struct OsVersion {
    std::wstring text;
    unsigned major = 0;
  };
  // From the text of /etc/os-release and the kernel release ("" when unknown).
  static OsVersion osVersionFrom(const std::string& osRelease, const std::string& kernelRelease);

private:
  void detectOSVersion();
};

}  // namespace GLTK
