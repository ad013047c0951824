// Thumbnail budget loop and APPn removal.
#include "stitcher/engine/thumbnailer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gltk/console.h"
#include "gltk/still_image.h"
#include "gltk/wchar.h"

namespace {

// The same text in two widths: the narrow one is printed with %s, the wide one with %ls.
constexpr char kSaveFrame[] = "bool Thumbnailer::saveFrame(ByteArray &, int, size_t)";
constexpr wchar_t kSaveFrameWide[] = L"bool Thumbnailer::saveFrame(ByteArray &, int, size_t)";

}  // namespace

Thumbnailer::Thumbnailer(std::wstring moviePath, FrameSource source, Encoder encoder)
    : moviePath_(std::move(moviePath)), source_(std::move(source)), encoder_(std::move(encoder)) {}

std::vector<uint8_t> Thumbnailer::encodeJPEG(const RGBAImage& image, float quality) {
  return GLTK::encodeJPEG({image.pixels.data(), image.width, image.height, static_cast<size_t>(image.width) * 4},
                          quality);
}

size_t Thumbnailer::removeAPPX(ByteArray& data) {
  const uint64_t size = data.size();
  if (size < 2) {
    data.clear();
    return 0;
  }
  if (data[0] != 0xFF || data[1] != 0xD8) return static_cast<size_t>(size);
  uint64_t position = 2;
  // Position never passes size, so the unsigned subtraction cannot wrap; four bytes are needed for
  // the marker and its length.
  while (size - position >= 4 && data[position] == 0xFF && (data[position + 1] & 0xF0) == 0xE0) {
    // The big-endian length counts its own two bytes but not the marker, hence the + 2: FF E0 00
    // 10 gives 18 and moves position from 2 to 20.
    const uint64_t length = ((uint64_t{data[position + 2]} << 8) | data[position + 3]) + 2;
    // A segment that claims more bytes than remain is kept, along with everything after it.
    if (length > size - position) break;
    position += length;
  }
  if (position > 2) {
    // The ranges may overlap, so memmove is required; the two start-of-image bytes stay in front.
    std::memmove(data.data() + 2, data.data() + position, static_cast<size_t>(size - position));
    data.resize(size - (position - 2));
  }
  return static_cast<size_t>(data.size());
}

bool Thumbnailer::saveFrame(ByteArray& out, int width, size_t targetSize) {
  if (width <= 0 || !source_) return false;
  // Decoded once; the loop below only encodes this picture again.
  const std::optional<RGBAImage> frame = source_(moviePath_, width, width / 2);
  if (!frame) return false;
  float quality = 0.8f;
  for (;;) {
    const std::vector<uint8_t> jpeg = encoder_(*frame, quality);
    // Each attempt replaces the previous one, so after a false return the buffer holds the last
    // attempt.
    out.clear();
    out.append(jpeg.data(), jpeg.size());
    const size_t size = removeAPPX(out);
    // An encoder failure (no bytes) is not a thumbnail, however small.
    if (!jpeg.empty() && size <= targetSize) {
      GLTK::Console::out(L"%s: targetSize:%lu->%lu\n", kSaveFrame, static_cast<unsigned long>(targetSize),
                         static_cast<unsigned long>(size));
      return true;
    }
    quality -= 0.05f;
    // Tested after the step, so quality 0.8 is tried whatever the budget.
    if (!(quality > 0.1f)) break;
  }
  GLTK::Console::out(L"%ls failed - targetSize:%lu\n", kSaveFrameWide, static_cast<unsigned long>(targetSize));
  return false;
}

bool Thumbnailer::saveFrame(const std::wstring& outputPath) {
  if (!source_ || outputPath.empty()) return false;
  const std::optional<RGBAImage> frame = source_(moviePath_, 0, 0);
  if (!frame) return false;
  const std::vector<uint8_t> jpeg = encoder_(*frame, 0.8f);
  if (jpeg.empty()) return false;
  const std::string path = GLTK::wchar::wcs2mbs(outputPath);
  // Placed beside the target so that the rename stays within one file system; the process id keeps
  // concurrent processes apart.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  // fclose comes first: it must run even after a short write, and it can report errors from
  // flushing buffered data. The rename happens only when both succeeded.
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
