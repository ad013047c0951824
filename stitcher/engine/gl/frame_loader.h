// Frame transfer across the border of the GPU pipeline: a decoded frame into the engine's source
// texture, and the rendered frame back into the encoder's buffer. Bi-planar full-range 4:2:0 frames
// either stay in their two planes (loadPlanes / storePlanes: plain copies, no GPU pass), or are merged
// to one (Y, Cb, Cr, 1) texture and reduced back on the GPU (load / store). The CPU only copies planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gltk/drawable.h"
#include "gltk/frame_buffer.h"
#include "gltk/program.h"
#include "gltk/texture.h"

class PixelBuffer;

// A frame's memory as the loader sees it: BGRA (one plane, 4 bytes a pixel) or bi-planar 4:2:0 (luma,
// then interleaved Cb, Cr pairs of (width + 1) / 2 × (height + 1) / 2), each plane with its own stride.
struct FramePlanes {
  enum class Layout { BGRA, BiPlanar };
  Layout layout = Layout::BiPlanar;
  int width = 0;
  int height = 0;
  uint8_t* plane[2] = {nullptr, nullptr};
  size_t stride[2] = {0, 0};

  // False when a plane is missing or a stride is shorter than its row.
  bool isValid() const;
  // The planes of a media pixel buffer (full-range NV12 or BGRA); an invalid view for other formats.
  static FramePlanes of(const PixelBuffer& buffer);
};

class FrameLoader {
public:
  // `biPlanar`: the process works in the full-range bi-planar format (else BGRA).
  FrameLoader(GLTK::Vector2i size, bool biPlanar = true);
  FrameLoader(const FrameLoader&) = delete;
  FrameLoader& operator=(const FrameLoader&) = delete;

  // The frame into `target` (re-allocated as RGBA of the frame's size when that changes). False for a
  // frame whose layout does not match the loader's or whose planes are invalid.
  bool load(const FramePlanes& frame, GLTK::Texture& target);
  bool load(const PixelBuffer& buffer, GLTK::Texture& target);
  // `source` (the rendered frame, frame.width × frame.height) into the frame's planes.
  bool store(const FramePlanes& frame, GLTK::Texture& source);
  bool store(const PixelBuffer& buffer, GLTK::Texture& source);

  // The frame's planes as they are: luma into `luma` (single channel) and the Cb, Cr pairs into `chroma`
  // (two channels, half size); a BGRA frame goes whole into `luma` (RGBA) and leaves `chroma` alone.
  // Each texture is re-allocated when its size differs from the plane's.
  bool loadPlanes(const FramePlanes& frame, GLTK::Texture& luma, GLTK::Texture& chroma);
  bool loadPlanes(const PixelBuffer& buffer, GLTK::Texture& luma, GLTK::Texture& chroma);
  // The rendered planes back: `luma` at the frame's size, `chroma` at its chroma size.
  bool storePlanes(const FramePlanes& frame, GLTK::Texture& luma, GLTK::Texture& chroma);
  bool storePlanes(const PixelBuffer& buffer, GLTK::Texture& luma, GLTK::Texture& chroma);

  GLTK::Vector2i size() const { return size_; }
  bool biPlanar() const { return biPlanar_; }

private:
  void ensure(GLTK::Texture& texture, GLTK::Vector2i size, GLint internalFormat, GLenum format, GLint& current);
  // Uploads rows of `rowBytes` from a plane of `stride`; rows that GL cannot step over are packed first.
  void upload(GLTK::Texture& texture, const uint8_t* plane, size_t stride, size_t rowBytes, int bytesPerPixel,
              GLenum format);
  void readBack(GLTK::Vector2i size, uint8_t* plane, size_t stride, size_t rowBytes, int bytesPerPixel, GLenum format);
  void drawPass(GLTK::Texture& target, const wchar_t* label, const GLTK::Program& program);

  GLTK::Texture textureY_;
  GLTK::Texture textureUV_;
  GLTK::Texture reduced_;
  GLTK::Program merge_;
  GLTK::Program reduce_;
  GLTK::FrameBuffer frameBuffer_;
  GLTK::Drawable::Panel panel_;
  GLTK::Vector2i size_;
  bool biPlanar_;
  GLint formatReduced_ = 0, formatTarget_ = 0;
  std::vector<uint8_t> packed_;  // only for strides GL cannot express
};
