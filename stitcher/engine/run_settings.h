// The settings a stitching run derives from the options and the source before the first frame.
#pragma once

#include <cstdint>

struct AudioRates {
  double decode = 0;  // Hz the source is decoded and filtered at
  double encode = 0;  // Hz the output is encoded at
};

// Filtering works at 32 kHz; otherwise the source rate is kept, but never below 44.1 kHz.
AudioRates chooseAudioRates(int32_t audioFilter, int32_t audioFilterLevel, double detectedRate);

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The output is the source width with a 2:1 frame, or the requested width ("-vw:", 2 or more),
// rounded down to a multiple of 4 so that both sides are even.
FrameSize outputFrameSize(int32_t sourceWidth, int32_t videoWidth);

// The gap filter of the 30 Hz class applies above 28 frames per second (29.97 truncates to 29).
bool isThirtyHzClass(double nominalFrameRate);
