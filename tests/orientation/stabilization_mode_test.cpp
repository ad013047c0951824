// Resolving the stabilisation request against what the camera recorded, and its two text forms.
#include <gtest/gtest.h>

#include "orientation/video_stabilization_mode.h"

namespace {

// Adding 8 does not change the yaw mode: 12 reads like 4 and 13 like 5, while 8 alone means no
// yaw. Values without a yaw mode, such as -1 and 2, give 0.
TEST(VideoStabilizationMode, YawModeOfRecordedValues) {
  const struct {
    int value;
    int mode;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 2}, {4, 1}, {5, 2}, {12, 1}, {13, 2}, {-1, 0}, {8, 0}};
  for (const auto& c : cases) EXPECT_EQ(VideoStabilizationMode::yawMode(c.value), c.mode) << c.value;
}

TEST(VideoStabilizationMode, ResolvStateTable) {
  const struct {
    const char* what;
    int recorded;
    bool gyro;
    int yaw, image;  // request
    // In exif, yaw 1 counts as 4, yaw 2 as 5, and image adds 8: lock with image is 5 + 8 = 13. A
    // recorded 3 is kept and becomes 3 + 8 = 11. wantYaw is what is still to be applied, so it is
    // 0 there although wantResolved is 2.
    int wantYaw, wantImage, wantResolved, wantExif;
  } cases[] = {
      {"automatic, gyro", -1, true, -1, -1, 1, 0, 1, 4},
      {"automatic yaw, image on", -1, true, -1, 1, 1, 1, 1, 12},
      {"lockDir switch", -1, true, -2, -1, 2, 0, 2, 5},
      {"lock requested, image on, nothing recorded", 0, true, 2, 1, 2, 1, 2, 13},
      {"camera locked direction: yaw off, recorded kept", 3, true, -1, -1, 0, 0, 2, 3},
      {"camera locked direction, image on", 3, true, -1, 1, 0, 1, 2, 11},
      {"camera followed with image, explicit follow kept", 12, true, 1, -1, 1, 0, 1, 12},
      {"recorded 2 reads back as none", 2, true, -1, -1, 0, 0, 1, 0},
      {"no gyro: image takes over", -1, false, -1, -1, 0, 1, 0, 8},
      {"no gyro, explicit lock dropped", -1, false, 2, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // resolvState overwrites yaw and image, so a fresh object per row keeps one result from
    // becoming the next request.
    VideoStabilizationMode mode;
    mode.yaw = c.yaw;
    mode.image = c.image;
    mode.resolvState(c.recorded, c.gyro);
    EXPECT_EQ(mode.yaw, c.wantYaw) << c.what;
    EXPECT_EQ(mode.image, c.wantImage) << c.what;
    EXPECT_EQ(mode.resolvedYaw, c.wantResolved) << c.what;
    EXPECT_EQ(mode.exif, c.wantExif) << c.what;
    // source keeps the recorded value as it came, even where exif differs.
    EXPECT_EQ(mode.source, c.recorded) << c.what;
  }
}

// The long form adds image_gain just when image is 1, and prints 1.0 as 1. Yaw and image values
// outside the known ones, such as -2 and 7, become UNDEF there and unknown in the summary.
TEST(VideoStabilizationMode, TextForms) {
  const struct {
    int yaw, image, resolved;
    float gain;
    int source, exif;
    const wchar_t* text;
    const char* summary;
  } cases[] = {
      {1, 0, 1, 1.0f, -1, 4, L"yaw:enabled,image:disabled,source:-1,exif:4", "yaw:enabled,image:disabled"},
      {2, 1, 2, 0.5f, 3, 13, L"yaw:lockDir,image:enabled,image_gain:0.5,source:3,exif:13", "yaw:lockDir,image:enabled"},
      {0, 1, 0, 1.0f, -1, 8, L"yaw:disabled,image:enabled,image_gain:1,source:-1,exif:8", "yaw:disabled,image:enabled"},
      {-1, -1, -1, 1.0f, -1, -1, L"yaw:UNDEF,image:UNDEF,source:-1,exif:-1", "yaw:unknown,image:unknown"},
      {-2, 7, 9, 1.0f, 0, 0, L"yaw:UNDEF,image:UNDEF,source:0,exif:0", "yaw:unknown,image:unknown"},
  };
  for (const auto& c : cases) {
    VideoStabilizationMode mode;
    mode.yaw = c.yaw;
    mode.image = c.image;
    mode.resolvedYaw = c.resolved;
    mode.imageGain = c.gain;
    mode.source = c.source;
    mode.exif = c.exif;
    std::wstring text;
    std::string summary;
    mode.to_s(text);
    // The summary is a narrow string and leaves out gain, source and exif.
    mode.stabilizeModeSummary(summary);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(summary, c.summary);
  }
}

}  // namespace
