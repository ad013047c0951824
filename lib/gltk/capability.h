// Which OpenGL entry points and features the current context offers, and the report printed with the
// usage text. The program runs only when every entry point and the float-texture format are there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace GLTK {

class GLTKCapability {
public:
  std::string version;  // GL version string, or "(GL_VERSION FAILED)"
  std::string driver;   // renderer, " ", vendor, ", version ", version
  uint32_t wordA = 0;   // entry points
  uint16_t wordB = 0;   // entry points and the float-texture flag; bits 13-15 always set
  uint16_t wordC = 0;   // bits 0-2 fence entry points, bits 3-10 vertex texture image units
  int32_t rectangleLimit = 0;

  // Fills the record from the current GL context.
  void load_capability();
  // True when all 48 bits of words A and B are set.
  bool allEntryPointsPresent() const { return wordA == 0xFFFFFFFFu && wordB == 0xFFFFu; }

  void dump_summary(const char* prefix) const;
  void dump_capability(const char* prefix) const;

  // The float-texture probe: uploads one single-channel 32-bit float texel and reports whether GL
  // accepted it. Tests replace it to reach the insufficient-capability path on any machine.
  using FloatTextureProbe = std::function<bool()>;
  static void setFloatTextureProbe(FloatTextureProbe probe);  // empty restores the real one
  static bool probeFloatTexture();
};

}  // namespace GLTK
