// Resolution of unspecified colour descriptions, kept in one place so that the reader's decoding, the
// writer's tags and its RGB conversion can never disagree.
#include "media/colour_description.h"

namespace {

// The matrices libswscale can turn into RGB.
bool isDecodable(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT2020_NCL: return true;
    // Unspecified, RGB and constant-luminance matrices all land here, and resolved() then replaces
    // them.
    default: return false;
  }
}

// resolved() passes a matrix that isDecodable accepted, so the default stands for BT.709 alone.
AVColorPrimaries primariesFor(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT470BG: return AVCOL_PRI_BT470BG;
    case AVCOL_SPC_SMPTE170M: return AVCOL_PRI_SMPTE170M;
    case AVCOL_SPC_SMPTE240M: return AVCOL_PRI_SMPTE240M;
    case AVCOL_SPC_FCC: return AVCOL_PRI_BT470M;
    case AVCOL_SPC_BT2020_NCL: return AVCOL_PRI_BT2020;
    default: return AVCOL_PRI_BT709;
  }
}

AVColorTransferCharacteristic transferFor(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT470BG:
    // Both BT.601 matrices share one transfer curve, although their primaries differ.
    case AVCOL_SPC_SMPTE170M: return AVCOL_TRC_SMPTE170M;
    case AVCOL_SPC_SMPTE240M: return AVCOL_TRC_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL: return AVCOL_TRC_BT2020_10;
    default: return AVCOL_TRC_BT709;
  }
}

}  // namespace

ColourDescription ColourDescription::of(const AVFrame* frame) {
  return {frame->colorspace, frame->color_primaries, frame->color_trc};
}

ColourDescription ColourDescription::resolved(int height) const {
  ColourDescription r = *this;
  // The matrix is settled first because the other two parts are derived from it. An untagged
  // picture of 576 rows becomes SMPTE 170M in all three parts, one of 1080 rows BT.709.
  if (!isDecodable(r.matrix)) r.matrix = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  // Only unspecified or reserved values are filled in; a real tag is kept even when the matrix
  // beside it was replaced.
  if (r.primaries == AVCOL_PRI_UNSPECIFIED || r.primaries == AVCOL_PRI_RESERVED || r.primaries == AVCOL_PRI_RESERVED0)
    r.primaries = primariesFor(r.matrix);
  if (r.transfer == AVCOL_TRC_UNSPECIFIED || r.transfer == AVCOL_TRC_RESERVED || r.transfer == AVCOL_TRC_RESERVED0)
    r.transfer = transferFor(r.matrix);
  return r;
}

// The frame's colour range is left as it was, since this description does not carry it.
void ColourDescription::tag(AVFrame* frame) const {
  frame->colorspace = matrix;
  frame->color_primaries = primaries;
  frame->color_trc = transfer;
}
