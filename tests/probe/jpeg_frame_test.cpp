// The frame size of a JPEG read from its marker segments, on whole and damaged byte strings.
#include "probe/jpeg_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/camera_note.h"

namespace {

using testsupport::Bytes;
using testsupport::jpegSegment;

// Puts the pieces together in the order given and adds nothing, so a case can place segments
// wrongly or leave them out.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(JpegFrame, SizeFromTheFirstFrameHeaderOrNothing) {
  const Bytes soi{0xFF, 0xD8};
  // After the precision byte the height comes before the width: 01 00 is 256 lines, 02 00 is 512
  // columns.
  const Bytes sof0 = jpegSegment(0xFFC0, {8, 0x01, 0x00, 0x02, 0x00, 1, 1, 0x11, 0});   // 512 x 256
  const Bytes sof2 = jpegSegment(0xFFC2, {8, 0x00, 0x10, 0x00, 0x20, 1, 1, 0x11, 0});   // progressive 32 x 16
  const Bytes dht = jpegSegment(0xFFC4, Bytes(30, 0));                                  // not a frame header
  const Bytes sos = jpegSegment(0xFFDA, {1, 1, 0, 0, 0x3F, 0});
  // In the fill case the first FF is padding and FF D0 a marker without a length. The segment past
  // the end claims 0x4000, or 16384, bytes where only a few follow. The header cut short stops
  // after the height.
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t width, height;  // 0 x 0: nothing
  } cases[] = {
      {"baseline", join({soi, testsupport::jfifSegment(), sof0, sos}), 512, 256},
      {"progressive after a table", join({soi, dht, sof2, sos}), 32, 16},
      {"fill bytes and a restart marker", join({soi, Bytes{0xFF, 0xFF, 0xD0}, sof0}), 512, 256},
      {"no start of image", join({sof0, sos}), 0, 0},
      {"scan before any frame", join({soi, sos, sof0}), 0, 0},
      {"segment past the end", join({soi, Bytes{0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}, sof0}), 0, 0},
      {"frame header cut short", join({soi, jpegSegment(0xFFC0, {8, 0x01, 0x00})}), 0, 0},
      {"width 0", join({soi, jpegSegment(0xFFC0, {8, 0x01, 0x00, 0x00, 0x00, 1, 1, 0x11, 0})}), 0, 0},
      {"garbage between segments", join({soi, Bytes{0x12, 0x34}, sof0}), 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = readJpegFrame(c.bytes.data(), c.bytes.size());
    // A width of 0 in the table means no answer is expected; such cases end at the continue below,
    // before the optional is dereferenced.
    ASSERT_EQ(frame.has_value(), c.width != 0);
    if (!frame) continue;
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
  }
}

}  // namespace
