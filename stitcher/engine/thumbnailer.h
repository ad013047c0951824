// The JPEG thumbnail of a movie's first frame that the metadata transfer stores in the output: scaled to
// fit a 2:1 box and re-encoded at falling qualities until it fits a byte budget (APPn segments removed,
// since the container carries the metadata itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mp4/byte_array.h"

// A picture in memory: RGBA, 4 bytes a pixel, rows packed, first row on top.
struct RGBAImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The frame at time zero, scaled down, keeping its proportions, to fit maxWidth × maxHeight; 0 × 0 keeps its size.
// None when the movie has no decodable picture.
std::optional<RGBAImage> buildFrame(const std::wstring& moviePath, int maxWidth, int maxHeight);

class Thumbnailer {
public:
  using FrameSource = std::function<std::optional<RGBAImage>(const std::wstring& path, int maxWidth, int maxHeight)>;
  using Encoder = std::function<std::vector<uint8_t>(const RGBAImage& image, float quality)>;

  explicit Thumbnailer(std::wstring moviePath, FrameSource source = buildFrame, Encoder encoder = encodeJPEG);

  // JPEG of the first frame within width × width/2, at most targetSize bytes after APPn removal;
  // qualities 0.8, 0.75, … while above 0.1. One console line either way.
  bool saveFrame(ByteArray& out, int width, size_t targetSize);
  // The first frame at full size as a JPEG file (replaced in one rename).
  bool saveFrame(const std::wstring& outputPath);

  // Drops the APP0 … APP15 segments that directly follow the start-of-image marker; returns the new
  // size. Data of fewer than 2 bytes is freed (0); data that is not a JPEG is left as it is.
  static size_t removeAPPX(ByteArray& data);

  static std::vector<uint8_t> encodeJPEG(const RGBAImage& image, float quality);
  const std::wstring& moviePath() const { return moviePath_; }

private:
  std::wstring moviePath_;
  FrameSource source_;
  Encoder encoder_;
};
