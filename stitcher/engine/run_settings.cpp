#include "stitcher/engine/run_settings.h"

AudioRates chooseAudioRates(int32_t audioFilter, int32_t audioFilterLevel, double detectedRate) {
  if (audioFilter == 1 && audioFilterLevel != 0) return {32000.0, 44100.0};
  if (detectedRate < 44100.0) return {44100.0, 44100.0};
  return {detectedRate, detectedRate};
}

FrameSize outputFrameSize(int32_t sourceWidth, int32_t videoWidth) {
  // 4:2:0 encoders need even sizes on both axes: the width is kept to a multiple of 4.
  const int32_t width = (videoWidth >= 2 ? videoWidth : sourceWidth) & ~3;
  return {width, width / 2};
}

bool isThirtyHzClass(double nominalFrameRate) { return static_cast<int32_t>(nominalFrameRate) > 28; }
