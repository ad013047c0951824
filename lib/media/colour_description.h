// How a movie's YCbCr values become colours: the matrix that made them from RGB, the primaries of that RGB
// and its transfer curve. The range (limited or full) travels with each picture's pixel format instead.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct ColourDescription {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;

  static ColourDescription bt709() { return {AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709}; }
  // SD video as NTSC-era cameras and most phones' SD modes tag it (ITU-R BT.601, 525-line primaries).
  static ColourDescription bt601() { return {AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M}; }
  // What a picture's tags say (untagged parts stay unspecified).
  static ColourDescription of(const AVFrame* frame);

  // Every unspecified part replaced by what decoding assumes for a picture `height` rows high, the way
  // players guess: BT.709 from 720 rows up, BT.601 below; primaries and transfer follow the matrix. A
  // matrix the decoder cannot apply counts as unspecified, so the result is always one it can.
  ColourDescription resolved(int height) const;

  // Writes the description into a picture's tags.
  void tag(AVFrame* frame) const;

  bool operator==(const ColourDescription&) const = default;
};
