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
