// Tagscope: the short description of a source movie that both programs decide by (camera generation,
// frame rate and decoded size, codec, maker-note record, spherical and XMP texts, gyroscope flag,
// duration, bit rates), and the one pass over the movie that fills it. Each step prints one progress
// line when it finds something.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meta/exif_parser.h"
#include "meta/meta_builder.h"

namespace MP4 {
class Container;
}

class Tagscope {
public:
  enum CODEC : int32_t { CODEC_UNKNOWN = 0, CODEC_H264 = 1, CODEC_HEVC = 2 };

  int32_t cameraVersion = 0;  // MetaBuilder::CAMERA_VERSION
  float frameRate = 0;
  int32_t width = 0;   // first decoded picture; -1 when a video track exists but no picture came
  int32_t height = 0;
  int32_t codec = CODEC_UNKNOWN;
  int32_t accFilter = -1;  // not probed: the stitcher's "-accFilter:" request (-1 auto, 0 off, 1 on)
  ExifParser::OMNIRA makerNote;
  std::string sphericalXML;
  std::string stitchingSoftware;
  std::string xmp;
  std::string creatorTool;
  bool hasGyroData = false;
  float duration = 0;  // seconds
  float audioBitRate = 0;
  float videoBitRate = 0;

  Tagscope();
  virtual ~Tagscope() = default;

  // Probes a movie file; true when a decoded frame size was found (width >= 1).
  bool probe(const std::wstring& path);
  void init();

  void readModel(const MP4::Container& container);
  void readRMKN(const MP4::Container& container);
  void readCodec(const MP4::Container& container);
  void readSphericalXML(const MP4::Container& container);
  void readXMP(const MP4::Container& container);
  void detectGyroData(const MP4::Container& container);
  // `movie`, when given, is the file's parsed box tree, which may spare loading a decoder.
  void detect_movie(const std::wstring& path, const MP4::Container* movie = nullptr);
  void detectBitRate(const MP4::Container& container);

  // The output bit rate the stitcher uses when none is given; width < 1 means the probed width.
  uint32_t default_bitrate(int32_t requestedWidth, bool hevc) const;

  // The text of the first group of "<tag> *(.+) *</tag>" (ECMAScript, first match) in `text`, without
  // a regular-expression engine whose recursion grows with the text. False when there is no match.
  static bool elementText(std::string_view text, std::string_view tag, std::string& out);
};
