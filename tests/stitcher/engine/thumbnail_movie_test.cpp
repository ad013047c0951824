// The thumbnail of a real movie: its first picture through the media reader, scaled into the 2:1 box.
#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/pixel_format.h"
#include "media/video_writer.h"
#include "stitcher/engine/thumbnailer.h"

namespace {

// 256 × 128, two frames: the first has a bright left half and a dark right half, the second is grey.
std::string writeMovie(const std::filesystem::path& path) {
  // Returns an empty string when the writer cannot start, hand out a buffer, take a frame or
  // finish, so the caller needs one check before it uses the movie.
  GLTKVideoWriter writer;
  writer.setPixelFormatType(PixelFormat::k420YpCbCr8BiPlanarFullRange);
  writer.setExpectedFrameRate(30);
  if (!writer.start(path.string(), MediaTime::zero(), MediaSize{256, 128}, false, false)) return {};
  for (int frame = 0; frame < 2; ++frame) {
    PixelBufferRef buffer = writer.allcateRenderBuffer();
    if (!buffer) return {};
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 256; ++c)
        buffer->baseAddressOfPlane(0)[buffer->bytesPerRowOfPlane(0) * r + c] = frame == 0 ? (c < 128 ? 230 : 20) : 128;
    // The chroma plane has half the rows, while its interleaved Cb and Cr bytes still fill 256
    // bytes a row. 128 is neutral in both, so only the luma tells the two frames apart.
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 256; ++c) buffer->baseAddressOfPlane(1)[buffer->bytesPerRowOfPlane(1) * r + c] = 128;
    if (!writer.processFrame(buffer, MediaTime::make(frame, 30))) return {};
  }
  return writer.stop() ? path.string() : std::string();
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;
};

// Both dimensions stay set when only the decompression fails, and grey is then empty. That is why
// the test checks the pixels as well as the size.
Picture decode(const uint8_t* data, size_t size) {
  Picture p;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, data, size, &p.width, &p.height, &subsampling, &colourspace) == 0) {
    p.grey.resize(static_cast<size_t>(p.width) * p.height);
    // A pitch of 0 packs the rows without padding, so the pixel at row r and column c is grey[r *
    // width + c].
    if (tjDecompress2(handle, data, size, p.grey.data(), p.width, 0, p.height, TJPF_GRAY, 0) != 0) p.grey.clear();
  }
  tjDestroy(handle);
  return p;
}

TEST(ThumbnailMovieTest, FirstFrameScaledIntoTheBoxAndAtFullSize) {
  const auto dir = std::filesystem::temp_directory_path() / ("thumb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string movie = writeMovie(dir / "movie.mp4");
  ASSERT_FALSE(movie.empty());
  Thumbnailer thumbnailer(std::filesystem::path(movie).wstring());

  ByteArray out;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(thumbnailer.saveFrame(out, 128, 64 * 1024));
  testing::internal::GetCapturedStdout();
  const Picture small = decode(out.data(), out.size());
  ASSERT_EQ(small.width, 128);
  ASSERT_EQ(small.height, 64);
  ASSERT_FALSE(small.grey.empty());
  // Row 32 is the middle of 64. Columns 20 and 100 of 128 come from source columns near 40 and
  // 200, one in each half. The second frame's level of 128 would fail both checks.
  EXPECT_GT(small.grey[32 * 128 + 20], 200);  // the first frame's bright left half
  EXPECT_LT(small.grey[32 * 128 + 100], 50);

  const auto full = dir / "frame.jpg";
  ASSERT_TRUE(thumbnailer.saveFrame(full.wstring()));
  std::ifstream in(full, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(decode(bytes.data(), bytes.size()).width, 256);

  // The same output array still holds the earlier thumbnail, so only the return value can report
  // that this movie gave no frame.
  Thumbnailer missing((dir / "none.mp4").wstring());
  EXPECT_FALSE(missing.saveFrame(out, 128, 64 * 1024));
  std::filesystem::remove_all(dir);
}

}  // namespace
