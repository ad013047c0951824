// Test clips through GLTKVideoWriter.
#include "clip_builder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "media/sample_buffer.h"
#include "media/video_writer.h"

namespace clips {

// The cycle is 28 frames long: frame 27 has 16 + 216 = 232 and frame 28 is back at 16. A level
// therefore identifies a frame only within 28 neighbours.
int markerLevel(int index) { return 16 + (index * 8) % 224; }

MediaTime frameTime(const ClipPlan& plan, int index) {
  // The time is kept as an exact fraction, so nothing drifts: at 30000/1001, frame 30 is
  // 30030/30000 = 1.001 s.
  return MediaTime::make(int64_t{index} * plan.frameRateDen, plan.frameRateNum);
}

namespace {

// Left half: the frame's marker grey; right half: a fixed mid grey with a white and a black bar, so that
// level and range checks have known values to look at.
void paint(const PixelBufferRef& buffer, int index) {
  const int w = buffer->width();
  const int h = buffer->height();
  const int level = markerLevel(index);
  // For a width of 320, columns 0 to 159 carry the marker, 160 to 199 are white, 200 to 239 black
  // and the rest 128.
  auto greyAt = [&](int x) -> int {
    if (x < w / 2) return level;
    if (x < w / 2 + w / 8) return 255;
    if (x < w / 2 + w / 4) return 0;
    return 128;
  };
  if (buffer->pixelFormatType() == PixelFormat::k32BGRA) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = buffer->baseAddress() + static_cast<size_t>(y) * buffer->bytesPerRow();
      for (int x = 0; x < w; ++x) {
        const uint8_t g = static_cast<uint8_t>(greyAt(x));
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
        row[4 * x + 3] = 255;
      }
    }
    return;
  }
  const bool full = buffer->isFullRange();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = buffer->baseAddressOfPlane(0) + static_cast<size_t>(y) * buffer->bytesPerRowOfPlane(0);
    for (int x = 0; x < w; ++x) {
      const int g = greyAt(x);
      // Video range squeezes 0 to 255 into 16 to 235, and the 127 rounds to the nearest level: 255
      // becomes 235, 0 becomes 16 and 128 becomes 126.
      row[x] = static_cast<uint8_t>(full ? g : 16 + (g * 219 + 127) / 255);
    }
  }
  // A chroma value of 128 means no colour. Filling whole rows with it works for interleaved and
  // separate chroma planes alike, padding included.
  for (size_t p = 1; p < buffer->planeCount(); ++p) {
    for (int y = 0; y < buffer->heightOfPlane(p); ++y) {
      std::memset(buffer->baseAddressOfPlane(p) + static_cast<size_t>(y) * buffer->bytesPerRowOfPlane(p), 128,
                  buffer->bytesPerRowOfPlane(p));
    }
  }
}

}  // namespace

// All settings are made before start(). The first step that fails ends the function with false,
// and success is only reported once stop() has completed the file.
bool writeClip(const std::string& path, const ClipPlan& plan) {
  GLTKVideoWriter writer;
  uint32_t format = plan.pixelFormat;
  // The fullRange flag only matters for this one format; any other pixel format is passed on as
  // the plan gives it.
  if (format == PixelFormat::k420YpCbCr8BiPlanarFullRange && !plan.fullRange)
    format = PixelFormat::k420YpCbCr8BiPlanarVideoRange;
  writer.setPixelFormatType(format);
  writer.setKeyFrameInterval(plan.keyFrameInterval);
  writer.setColourDescription(plan.colour);
  writer.setVideoAverageBitRate(2000000);
  writer.setExpectedFrameRate(double(plan.frameRateNum) / plan.frameRateDen);
  if (plan.audioRate > 0) {
    writer.setAudioSampleRate(static_cast<float>(plan.audioRate));
    writer.setAudioNumberOfChannels(plan.audioChannels);
  }
  if (!writer.start(path, MediaTime::zero(), MediaSize{double(plan.width), double(plan.height)}, plan.audioRate > 0,
                    plan.hevc))
    return false;
  // Audio goes in blocks of 1/10 s, a steady 440 Hz tone, kept just ahead of the pictures.
  const int block = plan.audioRate / 10;
  // Counted in samples per channel, as are audioTotal and the time stamps. With an audioRate of 0
  // the total is 0, so the loop that divides by the rate is never entered.
  int64_t audioWritten = 0;
  const double seconds = double(plan.frames) * plan.frameRateDen / plan.frameRateNum;
  const double audioSeconds = plan.audioSeconds >= 0 ? plan.audioSeconds : seconds;
  const int64_t audioTotal =
      plan.audioRate > 0 ? static_cast<int64_t>(std::llround(audioSeconds * plan.audioRate)) : 0;
  // The pass after the last picture writes no frame; it only delivers the sound that is left.
  for (int i = 0; i <= plan.frames; ++i) {
    const MediaTime t = frameTime(plan, i);
    // Sound runs about 0.2 s ahead of the picture. In the last pass the limit lies beyond the end
    // of the sound, so a track longer than the pictures is still written whole.
    const double audioUntil = i == plan.frames ? audioSeconds + 1 : t.seconds() + 0.2;
    while (audioWritten < audioTotal && double(audioWritten) / plan.audioRate <= audioUntil) {
      // The last block may be short: 30 frames at 29.97 last 1.001 s, or 48048 samples at 48 kHz,
      // which makes ten blocks of 4800 and one of 48.
      const int n = static_cast<int>(std::min<int64_t>(block, audioTotal - audioWritten));
      SampleBufferRef buffer =
          SampleBuffer::create(static_cast<size_t>(n), plan.audioChannels, plan.audioRate,
                               MediaTime::make(audioWritten, plan.audioRate));
      int16_t* s = buffer->samples();
      for (int k = 0; k < n; ++k) {
        // The phase comes from the sample's position in the whole track, so the tone has no jump
        // where two blocks meet.
        const double phase = 2.0 * M_PI * 440.0 * double(audioWritten + k) / plan.audioRate;
        for (int c = 0; c < plan.audioChannels; ++c) s[k * plan.audioChannels + c] = int16_t(8000 * std::sin(phase));
      }
      if (!writer.processAudio(buffer)) return false;
      audioWritten += n;
    }
    if (i == plan.frames) break;
    const bool ok = writer.processFrame([&](const PixelBufferRef& buffer) {
      paint(buffer, i);
      return t;
    });
    if (!ok) return false;
  }
  return writer.stop();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "omnira-media-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. Without
  // a directory the process stops at once.
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace clips

// libx265 3.5 loses one small parameter block per encoder it opens (inside the library, after FFmpeg
// has freed everything it owns). Every HEVC test would otherwise fail the leak check for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
