// Builds the small movies the media tests read: a picture whose content tells its frame number, and a
// tone whose sample values are known, written through GLTKVideoWriter.
#pragma once

#include <cstdint>
#include <string>

#include "media/colour_description.h"
#include "media/media_time.h"
#include "media/pixel_format.h"

namespace clips {

struct ClipPlan {
  int width = 320;
  int height = 160;
  int frameRateNum = 30000;  // 29.97 by default
  int frameRateDen = 1001;
  int frames = 30;
  int audioRate = 48000;  // 0: no audio track
  int audioChannels = 2;
  double audioSeconds = -1;  // length of the sound; negative: as long as the pictures
  bool hevc = false;
  uint32_t pixelFormat = PixelFormat::k32BGRA;
  bool fullRange = false;  // for the YCbCr formats: pictures written at full range
  int keyFrameInterval = 15;
  ColourDescription colour = ColourDescription::bt709();  // what the stream is tagged with
};

// Writes the clip; true when the writer completed it.
bool writeClip(const std::string& path, const ClipPlan& plan);

// Grey level of the marker block in frame `index`: frames differ by 8 levels, cycling within 16…232.
int markerLevel(int index);
// Time of frame `index` at the plan's rate.
MediaTime frameTime(const ClipPlan& plan, int index);

// A fresh directory under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace clips
