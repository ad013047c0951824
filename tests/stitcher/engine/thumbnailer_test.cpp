// APPn removal and the thumbnail's byte-budget loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stitcher/engine/thumbnailer.h"

namespace {

ByteArray bytes(std::vector<uint8_t> v) { return ByteArray(v.data(), v.size()); }
std::vector<uint8_t> vec(const ByteArray& a) { return std::vector<uint8_t>(a.data(), a.data() + a.size()); }

TEST(RemoveAPPXTest, Cases) {
  std::vector<uint8_t> app1 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10};
  // The segment length counts its own two bytes but not the marker. Length 0x10 therefore means 2
  // marker bytes plus 16, the 18 bytes after the start marker, and the vector ends where the
  // segment does.
  app1.resize(2 + 18, 0xAA);
  const std::vector<uint8_t> rest = {0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xD9};
  app1.insert(app1.end(), rest.begin(), rest.end());
  std::vector<uint8_t> expected = {0xFF, 0xD8};
  expected.insert(expected.end(), rest.begin(), rest.end());

  // APP0 then APP15 then the quantisation table: both go.
  std::vector<uint8_t> two = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xEF, 0x00, 0x02};
  // The walk goes from offset 2 over 2 + 4 bytes to offset 8, then over 2 + 2 bytes to offset 12.
  // There it meets 0xFF 0xDB, which is no APP marker, and stops.
  two.insert(two.end(), rest.begin(), rest.end());
  // A segment claiming more than what is left stops the walk: it stays, and so does the rest.
  const std::vector<uint8_t> overlong = {0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00, 0x00, 0x00};
  // An APP segment after another marker is not "directly after" the start: kept.
  std::vector<uint8_t> later = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xE1, 0x00, 0x02};

  // The expected size is not stored separately: removeAPPX edits the array in place and its return
  // value must equal the size of out. Input shorter than the two-byte start marker comes back
  // empty, while longer input without that marker stays untouched.
  struct Case {
    const char* what;
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {"APP1 of length 0x10", app1, expected},
      {"APP0 and APP15", two, expected},
      {"overlong segment", overlong, overlong},
      {"APP after another marker", later, later},
      {"not a JPEG", {0x89, 'P', 'N', 'G', 0xFF, 0xE1, 0, 2}, {0x89, 'P', 'N', 'G', 0xFF, 0xE1, 0, 2}},
      {"only the start marker", {0xFF, 0xD8}, {0xFF, 0xD8}},
      {"three bytes left after the start", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, {0xFF, 0xD8, 0xFF, 0xE1, 0x00}},
      {"one byte", {0xFF}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    ByteArray data = bytes(c.in);
    EXPECT_EQ(Thumbnailer::removeAPPX(data), c.out.size()) << c.what;
    EXPECT_EQ(vec(data), c.out) << c.what;
  }
}

// Stands in for the movie reader. A bound of 0 or less selects 640 × 320, and the path is ignored,
// so it always gives a picture.
std::optional<RGBAImage> gradient(const std::wstring&, int maxWidth, int maxHeight) {
  RGBAImage image;
  image.width = maxWidth > 0 ? maxWidth : 640;
  image.height = maxHeight > 0 ? maxHeight : 320;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  // The multiplication scatters neighbouring byte values, which keeps the JPEG large enough that a
  // budget of 100 bytes cannot be met at any quality.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
  return image;
}

TEST(ThumbnailerTest, FirstQualityThatFitsWinsAndTheAppSegmentsAreGone) {
  int requestedWidth = 0, requestedHeight = 0;
  Thumbnailer thumbnailer(
      L"movie.mp4",
      [&](const std::wstring& path, int w, int h) {
        EXPECT_EQ(path, L"movie.mp4");
        requestedWidth = w, requestedHeight = h;
        return gradient(path, w, h);
      });
  ByteArray out;
  testing::internal::CaptureStdout();
  // An odd width shows the rounding of the 2:1 box: 321 / 2 gives a height of 160. The budget of
  // 1048576 bytes is far above what a picture this small needs.
  ASSERT_TRUE(thumbnailer.saveFrame(out, 321, 1 << 20));
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(requestedWidth, 321);
  EXPECT_EQ(requestedHeight, 160);
  EXPECT_EQ(line, "bool Thumbnailer::saveFrame(ByteArray &, int, size_t): targetSize:1048576->" +
                      std::to_string(out.size()) + "\n");
  ASSERT_GT(out.size(), 4u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  // After the two start bytes, out[2] is 0xFF and out[3] the marker code. APP0 to APP15 are 0xE0
  // to 0xEF, so comparing the high half of the byte rules out all sixteen at once.
  EXPECT_NE(out[3] & 0xF0, 0xE0);  // the encoder's JFIF APP0 segment was removed
}

TEST(ThumbnailerTest, BudgetLoopTriesFourteenQualitiesThenFailsWithOneLine) {
  std::vector<float> tried;
  // Records each quality and still encodes for real, so the number of attempts follows from real
  // JPEG sizes against the budget.
  Thumbnailer thumbnailer(L"m.mp4", gradient, [&](const RGBAImage& image, float quality) {
    tried.push_back(quality);
    return Thumbnailer::encodeJPEG(image, quality);
  });
  ByteArray out;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(thumbnailer.saveFrame(out, 640, 100));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bool Thumbnailer::saveFrame(ByteArray &, int, size_t) failed - targetSize:100\n");
  ASSERT_EQ(tried.size(), 14u);
  EXPECT_FLOAT_EQ(tried.front(), 0.8f);
  EXPECT_FLOAT_EQ(tried[1], 0.75f);
  // Fourteen attempts 0.05 apart run from 0.80 to 0.80 - 13 * 0.05 = 0.15. The tolerance leaves
  // room for float rounding over the steps.
  EXPECT_NEAR(tried.back(), 0.15f, 1e-5);

  // A budget met at the third attempt stops there.
  tried.clear();
  Thumbnailer sized(L"m.mp4", gradient, [&](const RGBAImage&, float quality) {
    tried.push_back(quality);
    // The current attempt is already in tried, so the sizes are 500, 500 and 90 against a budget
    // of 100. The zero bytes carry no JPEG start marker, so the segment removal leaves all 90 in
    // place.
    return std::vector<uint8_t>(tried.size() < 3 ? 500 : 90, 0x00);
  });
  testing::internal::CaptureStdout();
  EXPECT_TRUE(sized.saveFrame(out, 640, 100));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tried.size(), 3u);
  EXPECT_EQ(out.size(), 90u);
}

TEST(ThumbnailerTest, NoFrameOrNoEncodingIsAFailure) {
  // The frame source gives no picture, so both forms of saveFrame have to fail, the one that fills
  // an array and the one that writes a file.
  Thumbnailer none(L"m.mp4", [](const std::wstring&, int, int) { return std::optional<RGBAImage>(); });
  ByteArray out;
  EXPECT_FALSE(none.saveFrame(out, 640, 1 << 20));
  EXPECT_FALSE(none.saveFrame(L"/tmp/never-written.jpg"));
  // An encoder that gives nothing never meets the budget, even a generous one.
  Thumbnailer broken(L"m.mp4", gradient, [](const RGBAImage&, float) { return std::vector<uint8_t>(); });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(broken.saveFrame(out, 640, 1 << 20));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed"), std::string::npos);
}

}  // namespace
