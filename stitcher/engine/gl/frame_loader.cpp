// Upload and read-back of video frames.
#include "stitcher/engine/gl/frame_loader.h"

#include <cstring>

#include "engine_shaders.h"
#include "gltk/sync.h"
#include "media/pixel_buffer.h"
#include "media/pixel_format.h"

namespace {

// Starts as a 1 × 1 placeholder with no pixels; ensure or loadPlanes gives it its real size and
// format once a frame's dimensions are known.
GLTK::Texture planeTexture(GLenum unit, GLint filter) {
  return GLTK::Texture(unit, {1, 1}, nullptr, GL_RGBA, GL_UNSIGNED_BYTE, filter, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

// Rounds up so that the last column and row of an odd-sized frame still have a chroma sample: 5 ×
// 3 luma gives 3 × 2 pairs.
GLTK::Vector2i chromaSize(int width, int height) { return {(width + 1) / 2, (height + 1) / 2}; }

}  // namespace

// For an odd width the chroma row is longer than the luma row: 5 pixels need 5 luma bytes but 3
// pairs, 6 bytes, so each stride is checked against its own row. BGRA ignores the second plane.
bool FramePlanes::isValid() const {
  if (width <= 0 || height <= 0 || plane[0] == nullptr) return false;
  if (layout == Layout::BGRA) return stride[0] >= static_cast<size_t>(width) * 4;
  const auto chroma = chromaSize(width, height);
  return plane[1] != nullptr && stride[0] >= static_cast<size_t>(width) && stride[1] >= static_cast<size_t>(chroma.x) * 2;
}

// The view holds only pointers into the buffer's memory and owns nothing, so it must not outlive
// that memory.
FramePlanes FramePlanes::of(const PixelBuffer& buffer) {
  FramePlanes planes;
  planes.width = buffer.width();
  planes.height = buffer.height();
  const uint32_t format = buffer.pixelFormatType();
  if (format == PixelFormat::k420YpCbCr8BiPlanarFullRange && buffer.planeCount() == 2) {
    planes.layout = Layout::BiPlanar;
    for (size_t i = 0; i < 2; ++i) {
      planes.plane[i] = buffer.baseAddressOfPlane(i);
      planes.stride[i] = buffer.bytesPerRowOfPlane(i);
    }
  } else if (format == PixelFormat::k32BGRA) {
    planes.layout = Layout::BGRA;
    planes.plane[0] = buffer.baseAddressOfPlane(0);
    planes.stride[0] = buffer.bytesPerRowOfPlane(0);
  } else {
    // Zero width makes isValid fail, so load and store turn the frame down before any GL call. A
    // bi-planar buffer without exactly two planes ends here too.
    planes.width = 0;  // not a format the pipeline works in
  }
  return planes;
}

// The merge pass samples luma and chroma together, hence units 0 and 1. The reduced texture can
// share unit 1 because it is only drawn into and read back.
FrameLoader::FrameLoader(GLTK::Vector2i size, bool biPlanar)
    // Luma is read at its own texel centres: nearest gives the bytes back exactly on any GPU (a linear
    // filter may blend in a neighbour through interpolation error) and costs less.
    : textureY_(planeTexture(GL_TEXTURE0, GL_NEAREST)),
      textureUV_(planeTexture(GL_TEXTURE1, GL_LINEAR)),
      reduced_(planeTexture(GL_TEXTURE1, GL_LINEAR)),
      size_(size),
      biPlanar_(biPlanar) {
  // Matches the format planeTexture created, so ensure re-allocates the reduced texture only for a
  // new size. The target's record stays 0, which equals no format, so the first merged load always
  // allocates.
  formatReduced_ = GL_RGBA;
  merge_.loadShaders(EngineShaders::kVertexVert, EngineShaders::kFrameMergeFrag,
                     GLTK::Program::bindStandardAttributes, GLTK::Program::uniforms({"textureY", "textureUV"}));
  reduce_.loadShaders(EngineShaders::kVertexVert, EngineShaders::kFrameReduceFrag,
                      GLTK::Program::bindStandardAttributes, GLTK::Program::uniforms({"texture"}));
}

// Allocates only on a change, so frames of constant size reuse their storage. The caller keeps the
// internal format in `current`, because only the size is asked of the texture.
void FrameLoader::ensure(GLTK::Texture& texture, GLTK::Vector2i size, GLint internalFormat, GLenum format,
                         GLint& current) {
  if (texture.size().x == size.x && texture.size().y == size.y && current == internalFormat) return;
  texture.load(size, nullptr, internalFormat, format, GL_UNSIGNED_BYTE);
  current = internalFormat;
}

// The row count comes from the texture, so it must already have the plane's size.
void FrameLoader::upload(GLTK::Texture& texture, const uint8_t* plane, size_t stride, size_t rowBytes,
                         int bytesPerPixel, GLenum format) {
  const int rows = texture.size().y;
  // The row length is passed in pixels, so the stride must be a whole number of them: for pairs,
  // 3840 bytes are 1920 pixels, while 3841 cannot be expressed and take the packed path. One-byte
  // luma always divides.
  if (stride % static_cast<size_t>(bytesPerPixel) == 0) {
    texture.update(plane, format, GL_UNSIGNED_BYTE, static_cast<GLint>(stride / static_cast<size_t>(bytesPerPixel)));
    return;
  }
  packed_.resize(rowBytes * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) std::memcpy(&packed_[rowBytes * r], plane + stride * r, rowBytes);
  texture.update(packed_.data(), format, GL_UNSIGNED_BYTE);
}

// Reads whatever is attached to the bound frame buffer, so the caller attaches the right texture
// first. Padding beyond `rowBytes` in the destination is left as it was.
void FrameLoader::readBack(GLTK::Vector2i size, uint8_t* plane, size_t stride, size_t rowBytes, int bytesPerPixel,
                           GLenum format) {
  // With GL's default alignment of 4, a 5-byte luma row of stride 5 would be written 8 bytes apart
  // and run past the plane.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (stride % static_cast<size_t>(bytesPerPixel) == 0) {
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / static_cast<size_t>(bytesPerPixel)));
    glReadPixels(0, 0, size.x, size.y, format, GL_UNSIGNED_BYTE, plane);
    // The row length is global GL state; left set, it would space out the rows of later reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return;
  }
  packed_.resize(rowBytes * static_cast<size_t>(size.y));
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, size.x, size.y, format, GL_UNSIGNED_BYTE, packed_.data());
  for (int r = 0; r < size.y; ++r) std::memcpy(plane + stride * r, &packed_[rowBytes * r], rowBytes);
}

// Leaves the program in use so that the caller can set its uniforms and then draw the panel. The
// viewport follows the target, as the chroma pass draws at half the frame's size.
void FrameLoader::drawPass(GLTK::Texture& target, const wchar_t* label, const GLTK::Program& program) {
  frameBuffer_.bind();
  target.attach();
  glViewport(0, 0, target.size().x, target.size().y);
  GLTK::FrameBuffer::checkFrameStatus(label);
  program.use();
}

bool FrameLoader::load(const FramePlanes& frame, GLTK::Texture& target) {
  // A BGRA frame goes whole into the target: the bytes keep their memory order (B, G, R, A) inside the
  // texture's r, g, b, a. A bi-planar frame is uploaded as it is, then merged.
  if (!loadPlanes(frame, biPlanar_ ? textureY_ : target, textureUV_)) return false;
  if (!biPlanar_) return true;
  const GLTK::Vector2i size{frame.width, frame.height};
  ensure(target, size, GL_RGBA, GL_RGBA, formatTarget_);
  drawPass(target, L"FrameLoader::mergeY+UV", merge_);
  merge_.uniform("textureY", textureY_);
  merge_.uniform("textureUV", textureUV_);
  panel_.drawElements();
  GLTK::Sync().wait();
  return true;
}

// Luma is read straight from the source's red channel; only chroma needs a pass, which shrinks it
// to half size before the read. A size or layout mismatch returns false with the frame's memory
// untouched.
bool FrameLoader::store(const FramePlanes& frame, GLTK::Texture& source) {
  if (!frame.isValid() || (frame.layout == FramePlanes::Layout::BiPlanar) != biPlanar_) return false;
  if (source.size().x != frame.width || source.size().y != frame.height) return false;
  const GLTK::Vector2i size{frame.width, frame.height};
  // Read from the source itself rather than whatever the last pass left attached.
  frameBuffer_.bind();
  source.attach();
  if (!biPlanar_) {
    readBack(size, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width) * 4, 4, GL_RGBA);
    return true;
  }
  // Must come before the reduce pass, which attaches another texture in place of the source.
  readBack(size, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width), 1, GL_RED);

  const GLTK::Vector2i chroma = chromaSize(frame.width, frame.height);
  ensure(reduced_, chroma, GL_RGBA, GL_RGBA, formatReduced_);
  drawPass(reduced_, L"FrameLoader::reduceUV", reduce_);
  reduce_.uniform("texture", source);
  panel_.drawElements();
  GLTK::Sync().wait();
  // The pass has left the reduced texture attached; its first two channels are read as the Cb, Cr
  // pairs.
  readBack(chroma, frame.plane[1], frame.stride[1], static_cast<size_t>(chroma.x) * 2, 2, GL_RG);
  return true;
}

// Checks the frame before touching either texture, so a refused frame leaves both as they were.
// load also uses it, as its upload step.
bool FrameLoader::loadPlanes(const FramePlanes& frame, GLTK::Texture& luma, GLTK::Texture& chroma) {
  if (!frame.isValid() || (frame.layout == FramePlanes::Layout::BiPlanar) != biPlanar_) return false;
  const GLTK::Vector2i size{frame.width, frame.height};
  // Only the size decides: a texture that already has the wanted size keeps its current internal
  // format.
  const auto fit = [](GLTK::Texture& texture, GLTK::Vector2i wanted, GLint internalFormat, GLenum format) {
    if (texture.size().x != wanted.x || texture.size().y != wanted.y) {
      texture.load(wanted, nullptr, internalFormat, format, GL_UNSIGNED_BYTE);
    }
  };
  if (!biPlanar_) {
    fit(luma, size, GL_RGBA, GL_RGBA);
    upload(luma, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width) * 4, 4, GL_RGBA);
    return true;
  }
  // A 3840 × 1920 frame gives 1920 × 960 pairs, so both planes have 3840 bytes a row.
  const GLTK::Vector2i chromaPlane = chromaSize(frame.width, frame.height);
  fit(luma, size, GL_R8, GL_RED);
  fit(chroma, chromaPlane, GL_RG8, GL_RG);
  upload(luma, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width), 1, GL_RED);
  upload(chroma, frame.plane[1], frame.stride[1], static_cast<size_t>(chromaPlane.x) * 2, 2, GL_RG);
  return true;
}

bool FrameLoader::storePlanes(const FramePlanes& frame, GLTK::Texture& luma, GLTK::Texture& chroma) {
  if (!frame.isValid() || (frame.layout == FramePlanes::Layout::BiPlanar) != biPlanar_) return false;
  const GLTK::Vector2i size{frame.width, frame.height};
  if (luma.size().x != size.x || luma.size().y != size.y) return false;
  frameBuffer_.bind();
  luma.attach();
  if (!biPlanar_) {
    readBack(size, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width) * 4, 4, GL_RGBA);
    return true;
  }
  const GLTK::Vector2i chromaPlane = chromaSize(frame.width, frame.height);
  // Checked before the first read, so a wrong chroma size does not leave a frame with only its
  // luma replaced.
  if (chroma.size().x != chromaPlane.x || chroma.size().y != chromaPlane.y) return false;
  readBack(size, frame.plane[0], frame.stride[0], static_cast<size_t>(frame.width), 1, GL_RED);
  // Replaces luma as the attachment, so luma has to be read by now.
  chroma.attach();
  readBack(chromaPlane, frame.plane[1], frame.stride[1], static_cast<size_t>(chromaPlane.x) * 2, 2, GL_RG);
  return true;
}

bool FrameLoader::loadPlanes(const PixelBuffer& buffer, GLTK::Texture& luma, GLTK::Texture& chroma) {
  return loadPlanes(FramePlanes::of(buffer), luma, chroma);
}

// The buffer is const, yet its pixels are overwritten through the plane pointers of the view.
bool FrameLoader::storePlanes(const PixelBuffer& buffer, GLTK::Texture& luma, GLTK::Texture& chroma) {
  return storePlanes(FramePlanes::of(buffer), luma, chroma);
}

bool FrameLoader::load(const PixelBuffer& buffer, GLTK::Texture& target) { return load(FramePlanes::of(buffer), target); }

bool FrameLoader::store(const PixelBuffer& buffer, GLTK::Texture& source) {
  return store(FramePlanes::of(buffer), source);
}
