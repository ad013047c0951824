// Which renderer draws the frames: the GL one, or the CPU one where GL is only a software rasteriser
// (there the CPU renderer, made for the CPU, is several times cheaper per pixel than an emulated GPU).
#pragma once

#include <optional>
#include <string_view>

enum class RendererChoice { Auto, Gpu, Cpu };

// "auto", "gpu" or "cpu"; nothing for any other text.
std::optional<RendererChoice> parseRendererChoice(std::wstring_view text);
const char* rendererChoiceName(RendererChoice choice);

// Whether the GL renderer string (GL_RENDERER, or a text that holds it) names a software rasteriser:
// llvmpipe, softpipe or swrast.
bool isSoftwareRasterizer(std::string_view glRenderer);

// The CPU renderer for Cpu, and for Auto on a software rasteriser.
bool drawsOnCpu(RendererChoice choice, std::string_view glRenderer);

// Whether `folder` (the machine's DRM device folder) holds a device node ("card…" or "renderD…"). A
// GL context can only be made on hardware through one; without any, GL is Mesa's software rasteriser.
bool hasGpuDevice(const char* folder = "/dev/dri");
// The choice as far as it is known without a GL context: Cpu and Gpu as named, Auto the CPU on a
// machine without a GPU device; nothing when only the GL renderer string can tell.
std::optional<bool> drawsOnCpuWithoutContext(RendererChoice choice, bool gpuDevice);
