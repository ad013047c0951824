// Converts decoded pictures to one output size and pixel format with libswscale, honouring the source's
// colour range and matrix (limited-range video becomes full range when the output is full range).
#pragma once

#include "media/av_handles.h"
#include "media/colour_description.h"

class FrameScaler {
public:
  // `outputRange` is AVCOL_RANGE_JPEG or AVCOL_RANGE_MPEG for YCbCr outputs; ignored for RGB.
  // `outputColour` is the matrix YCbCr outputs are made with: RGB sources are converted with it, and YCbCr
  // sources of another matrix are converted to it. Unspecified keeps a YCbCr source's matrix (BT.709 for
  // RGB sources).
  FrameScaler(int width, int height, AVPixelFormat format, AVColorRange outputRange,
              ColourDescription outputColour = {});
  // Scales `source` into `target`, whose planes are already allocated at the output size and format, and
  // tags `target` with the description its values now have. Returns 0 or an FFmpeg error code.
  int scale(const AVFrame* source, AVFrame* target);

private:
  int width_;
  int height_;
  AVPixelFormat format_;
  AVColorRange range_;
  ColourDescription colour_;
  SwsContextPtr context_;
  // A change of matrix goes through 16-bit RGB: libswscale converts YCbCr to YCbCr without looking at it.
  SwsContextPtr toOutput_;
  FramePtr rgb_;
  int key_[5] = {-1, -1, -1, -1, -1};  // source width, height, format, range, matrix of context_
};
