/*
 * Settles whether the CPU or GL draws the frames. The two deciding functions resolve Auto from
 * different evidence: one from the presence of a device before a context exists, the other from
 * the GL renderer string once that is known.
 */
#include "stitcher/engine/renderer_choice.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cctype>
#include <string>

std::optional<RendererChoice> parseRendererChoice(std::wstring_view text) {
  if (text == L"auto") return RendererChoice::Auto;
  if (text == L"gpu") return RendererChoice::Gpu;
  if (text == L"cpu") return RendererChoice::Cpu;
  return std::nullopt;
}

const char* rendererChoiceName(RendererChoice choice) {
  switch (choice) {
    case RendererChoice::Gpu: return "gpu";
    case RendererChoice::Cpu: return "cpu";
    case RendererChoice::Auto: break;
  }
  return "auto";
}

bool isSoftwareRasterizer(std::string_view glRenderer) {
  std::string lower(glRenderer);
  // The search below is for lower-case substrings, so "LLVMpipe (x)" still matches; the unsigned
  // char parameter keeps tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

bool drawsOnCpu(RendererChoice choice, std::string_view glRenderer) {
  if (choice == RendererChoice::Auto) return isSoftwareRasterizer(glRenderer);
  return choice == RendererChoice::Cpu;
}

bool hasGpuDevice(const char* folder) {
  std::error_code error;
  // With the error_code overloads a missing or unreadable folder ends the loop and gives false
  // instead of throwing.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::optional<bool> drawsOnCpuWithoutContext(RendererChoice choice, bool gpuDevice) {
  if (choice == RendererChoice::Cpu) return true;
  if (choice == RendererChoice::Gpu) return false;
  // A device does not prove hardware GL, so Auto with one stays open.
  if (!gpuDevice) return true;
  return std::nullopt;
}
