// Converts decoded pictures to one output size and pixel format with libswscale, honouring the source's
// colour range and matrix (limited-range video becomes full range when the output is full range).
#pragma once

#include "media/av_handles.h"

class FrameScaler {
public:
  // `outputRange` is AVCOL_RANGE_JPEG or AVCOL_RANGE_MPEG for YCbCr outputs; ignored for RGB.
  FrameScaler(int width, int height, AVPixelFormat format, AVColorRange outputRange);
  // Scales `source` into `target`, whose planes are already allocated at the output size and format.
  // Returns 0 or an FFmpeg error code.
  int scale(const AVFrame* source, AVFrame* target);

private:
  int width_;
  int height_;
  AVPixelFormat format_;
  AVColorRange range_;
  SwsContextPtr context_;
  int key_[5] = {-1, -1, -1, -1, -1};  // source width, height, format, range, matrix of context_
};
