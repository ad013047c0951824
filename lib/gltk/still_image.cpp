// JPEG and PNG encoders and the Renderable writers built on them.
#include "gltk/still_image.h"

#include <epoxy/gl.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>

#include "gltk/renderable.h"
#include "gltk/tcp_socket.h"
#include "gltk/wchar.h"

namespace GLTK {
namespace {

struct TJDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
// TurboJPEG allocates the output itself, so it has to be released with tjFree rather than delete.
struct TJBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Rows may be padded but not short: a width of 640 needs a stride of at least 2560 bytes.
bool validPicture(const RGBAView& p) {
  return p.pixels != nullptr && p.width > 0 && p.height > 0 && p.stride >= static_cast<size_t>(p.width) * 4;
}

// libpng reports errors through longjmp; keep the writer's state in plain C-compatible objects.
struct PNGWriteState {
  std::vector<uint8_t>* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PNGWriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}
void pngFlush(png_structp) {}

// The caller owns rows and out because an error jump skips destructors; this function itself
// creates no object that needs one.
bool writePNG(const RGBAView& p, std::vector<uint8_t>& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when first called; a later libpng error lands here again with a nonzero
  // value, and both structs are destroyed before false is returned. A null info never reaches
  // setjmp.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  PNGWriteState state{&out};
  png_set_write_fn(png, &state, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<uint8_t> readBound(Vector2i size) {
  std::vector<uint8_t> pixels;
  if (size.x <= 0 || size.y <= 0) return pixels;
  pixels.resize(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
  // Rows are packed without gaps, matching the stride of width × 4 that saveToData declares. With
  // an alignment of 8, a 3-pixel row of 12 bytes would take 16 and push the later rows out of
  // place.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

bool endsWithPNG(const std::wstring& path) {
  // Guards the subtraction below, which would wrap around for a shorter path. "shot.PNG" gives the
  // tail ".PNG", lowered to ".png".
  if (path.size() < 4) return false;
  std::wstring tail = path.substr(path.size() - 4);
  for (auto& c : tail) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return tail == L".png";
}

// Writes all bytes to a new file beside the target and renames it over the target, so a reader never
// sees half a picture and a failed write leaves any earlier file untouched.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  // For "a.jpg" in process 42 this is "a.jpg.tmp-42". Sharing the directory keeps the rename
  // within one file system.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes what stdio still holds, so a full disk may show up only here. It runs even
  // after a short write, so the file is not left open.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encodeJPEG(const RGBAView& p, float quality) {
  if (!validPicture(p)) return {};
  std::unique_ptr<void, TJDeleter> handle(tjInitCompress());
  if (!handle) return {};
  // NaN and infinity become 0 before lround, whose result for them is unspecified. After that 0.85
  // gives 85, 0 gives 1 and 2.0 gives 100.
  const float q = std::isfinite(quality) ? quality : 0.0f;
  const int jpegQuality = std::clamp(static_cast<int>(std::lround(q * 100.0f)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // TJPF_RGBX skips the fourth byte, so alpha has no effect on the JPEG. The null buffer asks
  // TurboJPEG to allocate one.
  const int result = tjCompress2(handle.get(), p.pixels, p.width, static_cast<int>(p.stride), p.height, TJPF_RGBX,
                                 &buffer, &length, TJSAMP_420, jpegQuality, TJFLAG_ACCURATEDCT);
  // Ownership is taken before the result is tested, so the early return frees the buffer too.
  std::unique_ptr<unsigned char, TJBufferDeleter> owned(buffer);
  if (result != 0 || buffer == nullptr) return {};
  return std::vector<uint8_t>(buffer, buffer + length);
}

std::vector<uint8_t> encodePNG(const RGBAView& p) {
  if (!validPicture(p)) return {};
  std::vector<png_bytep> rows(static_cast<size_t>(p.height));
  for (int r = 0; r < p.height; ++r) rows[static_cast<size_t>(r)] = const_cast<png_bytep>(p.pixels + p.stride * r);
  std::vector<uint8_t> out;
  if (!writePNG(p, out, rows)) return {};
  return out;
}

std::vector<uint8_t> saveToData(Vector2i size, int fileType, float quality) {
  if (fileType != StillType::kJPEG && fileType != StillType::kPNG) return {};
  const std::vector<uint8_t> pixels = readBound(size);
  if (pixels.empty()) return {};
  const RGBAView view{pixels.data(), size.x, size.y, static_cast<size_t>(size.x) * 4};
  return fileType == StillType::kJPEG ? encodeJPEG(view, quality) : encodePNG(view);
}

int Renderable::saveToSocket(TCPSocket& socket, float quality) const {
  const std::vector<uint8_t> jpeg = saveToData(size_, StillType::kJPEG, quality);
  if (jpeg.empty()) return -1;
  return static_cast<int>(socket.write(jpeg.data(), jpeg.size()));
}

// The stream is neither flushed nor closed here: true means stdio took the bytes, not that they
// reached the file.
bool Renderable::saveToStream(FILE* stream, float quality) const {
  if (stream == nullptr) return false;
  const std::vector<uint8_t> jpeg = saveToData(size_, StillType::kJPEG, quality);
  if (jpeg.empty()) return false;
  return std::fwrite(jpeg.data(), 1, jpeg.size(), stream) == jpeg.size();
}

// The extension is tested on the wide path, before its conversion for the file system. quality
// matters only for JPEG.
bool Renderable::saveToFile(const std::wstring& path, float quality) const {
  if (path.empty()) return false;
  const std::vector<uint8_t> data =
      saveToData(size_, endsWithPNG(path) ? StillType::kPNG : StillType::kJPEG, quality);
  if (data.empty()) return false;
  return writeFileAtomically(wchar::wcs2mbs(path), data);
}

}  // namespace GLTK
