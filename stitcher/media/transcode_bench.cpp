// transcode_bench: runs one source movie through GLTKVideoTranscoder the way the stitching run does
// (render variant, full-range NV12 render buffers, audio through the look-ahead) with a frame callback that
// only copies the picture, and reports frames, wall time, throughput and peak memory. Used by
// bench/transcode.
//
//   transcode_bench SOURCE OUTPUT [--hevc] [--bitrate BPS] [--keyint N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/pixel_format.h"
#include "stitcher/media/video_transcoder.h"

namespace {

void copyPicture(const PixelBufferRef& from, const PixelBufferRef& to) {
  for (size_t p = 0; p < from->planeCount() && p < to->planeCount(); ++p) {
    const size_t rowBytes = std::min(from->bytesPerRowOfPlane(p), to->bytesPerRowOfPlane(p));
    const int rows = std::min(from->heightOfPlane(p), to->heightOfPlane(p));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(to->baseAddressOfPlane(p) + size_t(y) * to->bytesPerRowOfPlane(p),
                  from->baseAddressOfPlane(p) + size_t(y) * from->bytesPerRowOfPlane(p), rowBytes);
    }
  }
}

int usage() {
  std::fprintf(stderr, "usage: transcode_bench SOURCE OUTPUT [--hevc] [--bitrate BPS] [--keyint N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string source = argv[1];
  const std::string output = argv[2];
  bool hevc = false;
  uint64_t bitRate = 8192000;
  int keyInterval = 15;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hevc") {
      hevc = true;
    } else if (a == "--bitrate" && i + 1 < argc) {
      bitRate = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--keyint" && i + 1 < argc) {
      keyInterval = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }

  const auto begin = std::chrono::steady_clock::now();
  GLTKVideoTranscoder transcoder;
  if (!transcoder.attachSource(source)) return 1;
  transcoder.setVideoAverageBitRate(bitRate);
  transcoder.setKeyFrameInterval(keyInterval);
  transcoder.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
  long frames = 0;
  const bool ok = transcoder.process(
      output, MediaTime::zero(), MediaTimeRange::invalid(), 1.0f, hevc,
      [&](MediaTime, const PixelBufferRef& from, const PixelBufferRef& to) {
        copyPicture(from, to);
        ++frames;
        return true;
      },
      [](MediaTime, const SampleBufferRef&, const SampleBufferRef&) {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("frames=%ld seconds=%.3f fps=%.2f maxrss_kb=%ld\n", frames, seconds,
              seconds > 0 ? double(frames) / seconds : 0.0, usage.ru_maxrss);
  return ok ? 0 : 1;
}
