// The small pure pieces of a stitching run: preview endpoint, seam table, sine table, run settings.
#include <gtest/gtest.h>

#include <cmath>

#include "stitcher/engine/preview_endpoint.h"
#include "stitcher/engine/run_settings.h"
#include "stitcher/engine/seam_table.h"
#include "stitcher/engine/trigonometric_table.h"

namespace {

// A row with `matches` false must give an empty optional, and its `expected` is never read. The
// four octets are compared through `address()` on both sides, so the loop alone would not notice a
// wrong packing order.
TEST(PreviewEndpointTest, Forms) {
  struct Case {
    const wchar_t* text;
    bool matches;
    PreviewEndpoint expected;
  };
  const Case cases[] = {
      {L"640x320,127.0.0.1:9000", true, {640, 320, 127, 0, 0, 1, 9000}},
      {L"640x320,127..0.1:9000", true, {640, 320, 127, 0, 0, 1, 9000}},  // an empty number reads as 0
      {L" 64x +32,10.1.2.3:80", true, {64, 32, 10, 1, 2, 3, 80}},
      {L"", false, {}},
      {L"640x320,127.0.0.1", false, {}},         // no port
      {L"640x320,127.0.0.1:", false, {}},        // empty port reads 0: no socket has it
      {L"640x320,127.0.0.1:9000x", false, {}},   // text after the port
      {L"640x320 127.0.0.1:9000", false, {}},    // missing separator
      {L"640x320,127.0.0:9000", false, {}},      // three octets
      {L"640x320,127.0.0.1 :9000", false, {}},   // separator not right after the number
      {L"0x320,127.0.0.1:9000", false, {}},      // a picture needs a size
      {L"640x-320,127.0.0.1:9000", false, {}},
      {L"640x320,256.0.0.1:9000", false, {}},
      {L"640x320,127.0.0.1:70000", false, {}},
      {L"99999999999999999999x320,127.0.0.1:9000", false, {}},
  };
  for (const Case& c : cases) {
    const auto endpoint = parsePreviewEndpoint(c.text);
    // The assertion ends the test at the first wrong verdict, and the pointer difference gives
    // that row's index in `cases`.
    ASSERT_EQ(endpoint.has_value(), c.matches) << "case " << (&c - cases);
    // A correctly refused text has no endpoint to dereference.
    if (!endpoint) continue;
    EXPECT_EQ(endpoint->width, c.expected.width);
    EXPECT_EQ(endpoint->height, c.expected.height);
    EXPECT_EQ(endpoint->address(), c.expected.address());
    EXPECT_EQ(endpoint->port, c.expected.port);
  }
  EXPECT_EQ(parsePreviewEndpoint(L"1x1,127.0.0.1:1")->address(), 0x7F000001u);
}

TEST(SeamTableTest, GapsBecomeOffsetsAroundTheNeutralValue) {
  float gx[kSeamBlocks] = {};
  float gy[kSeamBlocks] = {};
  // As a share of the width the gap is 40 / 1920 = 1/48, which fills the whole half-range above
  // 0.5. Down the 960 high picture, -10 / 960 = -1/96 gives half as much, below 0.5.
  gx[3] = 1920.0f / 48.0f;  // the largest gap the table can hold: 0.5 + 0.5
  gy[3] = -960.0f / 96.0f;  // half of that across the seam, the other way: 0.5 - 0.25
  const SeamTable table = makeSeamTable(1920.0f, gx, gy);
  // Texels lie row by row, four floats each, so block 3 of row 2 starts at (2 * kSeamBlocks + 3) *
  // 4.
  auto texel = [&](int row, int column) { return &table[static_cast<size_t>((row * kSeamBlocks + column) * 4)]; };
  // Untouched blocks are neutral in every row.
  for (int r = 0; r < kSeamTableRows; ++r) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(texel(r, 0)[i], 0.5f);
  }
  const float u = 1.0f, v = 0.25f;
  // The first channel pair carries the offset in rows 0 to 2 and the second in rows 2 to 4. Only
  // the middle row holds both; elsewhere the other pair stays neutral.
  const float expected[kSeamTableRows][4] = {
      {u, v, 0.5f, 0.5f}, {u, v, 0.5f, 0.5f}, {u, v, u, v}, {0.5f, 0.5f, u, v}, {0.5f, 0.5f, u, v}};
  for (int r = 0; r < kSeamTableRows; ++r) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(texel(r, 3)[i], expected[r][i]) << "row " << r << " channel " << i;
  }
}

// One period spans 1024 entries, shifted and halved into 0 to 1, so the quarter points 256 and 768
// hold the peak and the trough.
TEST(TrigonometricTableTest, HoldsTheHalfShiftedSine) {
  const auto table = makeTrigonometricTable();
  EXPECT_FLOAT_EQ(table[0], 0.5f);
  EXPECT_NEAR(table[256], 1.0f, 1e-6);
  EXPECT_NEAR(table[512], 0.5f, 1e-6);
  EXPECT_NEAR(table[768], 0.0f, 1e-6);
  for (int k = 0; k < kTrigonometricTableSize; ++k) {
    EXPECT_NEAR(table[static_cast<size_t>(k)], (std::sin(2.0 * M_PI * k / 1024.0) + 1.0) / 2.0, 1e-6);
  }
}

TEST(RunSettingsTest, AudioRates) {
  struct Case {
    int32_t filter, level;
    double detected, decode, encode;
  };
  // Only the row with a positive filter and a negative level decodes at 32000 and encodes at
  // 44100. In the others both rates agree: 48000 and 96000 are kept, while 22050 and an undetected
  // 0 become 44100.
  const Case cases[] = {
      {1, -20, 48000, 32000, 44100}, {1, 0, 48000, 48000, 48000}, {0, -20, 48000, 48000, 48000},
      {0, -20, 22050, 44100, 44100}, {-1, -20, 0, 44100, 44100},  {0, -20, 96000, 96000, 96000},
  };
  for (const Case& c : cases) {
    const AudioRates rates = chooseAudioRates(c.filter, c.level, c.detected);
    EXPECT_EQ(rates.decode, c.decode);
    EXPECT_EQ(rates.encode, c.encode);
  }
}

TEST(RunSettingsTest, OutputSizeAndFilterClass) {
  // A requested width of -1 or 1 falls back to the source width, and a larger one than the source
  // is accepted. The height is half the width.
  EXPECT_EQ(outputFrameSize(1920, -1).width, 1920);
  EXPECT_EQ(outputFrameSize(1920, -1).height, 960);
  EXPECT_EQ(outputFrameSize(1920, 3840).width, 3840);
  EXPECT_EQ(outputFrameSize(1920, 3840).height, 1920);
  EXPECT_EQ(outputFrameSize(1920, 1).width, 1920);
  // 1002 comes down to 1000, whose half is the even 500; 1002 itself would give 501.
  EXPECT_EQ(outputFrameSize(1920, 1002).width, 1000);
  EXPECT_EQ(outputFrameSize(1920, 1002).height, 500);
  EXPECT_TRUE(isThirtyHzClass(29.97));
  EXPECT_TRUE(isThirtyHzClass(30.0));
  EXPECT_FALSE(isThirtyHzClass(25.0));
  EXPECT_FALSE(isThirtyHzClass(15.0));
}

}  // namespace
