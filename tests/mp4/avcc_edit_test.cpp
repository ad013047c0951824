// The avcC flag patch in its three forms: an equal-length record in place, a longer one taking its room
// from the udta behind it (no byte of media moves), and one that moves everything behind it.
#include <gtest/gtest.h>

#include "mp4/container.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/temp_dir.h"

using edits::BoxBuilder;
using edits::Bytes;

namespace {

// Most-significant-bit-first writer with ue(v), for hand-made parameter sets.
class Bits {
public:
  void u(int width, uint32_t value) {
    for (int i = width - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  void ue(uint32_t value) {
    const uint32_t code = value + 1;
    const int length = 32 - __builtin_clz(code);
    u(length - 1, 0);
    u(length, code);
  }
  Bytes rbsp() {
    u(1, 1);  // stop bit
    while (bits_.size() % 8 != 0) bits_.push_back(false);
    Bytes bytes(bits_.size() / 8);
    for (size_t i = 0; i < bits_.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
    return bytes;
  }

private:
  std::vector<bool> bits_;
};

// A Baseline SPS of 64 x 32 pixels; with signalType a VUI that states limited range.
Bytes avcRecord(bool signalType) {
  Bits b;
  b.ue(0);  // seq_parameter_set_id
  b.ue(0);  // log2_max_frame_num_minus4
  b.ue(2);  // pic_order_cnt_type
  b.ue(1);  // max_num_ref_frames
  b.u(1, 0);
  b.ue(3);  // pic_width_in_mbs_minus1
  b.ue(1);  // pic_height_in_map_units_minus1
  b.u(1, 1);  // frame_mbs_only_flag
  b.u(1, 1);  // direct_8x8_inference_flag
  b.u(1, 0);  // frame_cropping_flag
  b.u(1, signalType ? 1 : 0);
  if (signalType) {
    b.u(1, 0);  // aspect_ratio_info_present_flag
    b.u(1, 0);  // overscan_info_present_flag
    b.u(1, 1);  // video_signal_type_present_flag
    b.u(3, 5);  // video_format
    b.u(1, 0);  // video_full_range_flag
    b.u(1, 0);  // colour_description_present_flag
    b.u(1, 0);  // chroma_loc_info_present_flag
    b.u(1, 0);  // timing_info_present_flag
    b.u(1, 0);  // nal_hrd_parameters_present_flag
    b.u(1, 0);  // vcl_hrd_parameters_present_flag
    b.u(1, 0);  // pic_struct_present_flag
    b.u(1, 0);  // bitstream_restriction_flag
  }
  // Appended byte by byte: GCC 12 reports a false array bound on vector range inserts here.
  const Bytes rbsp = b.rbsp();
  Bytes record = {1, 66, 0x00, 30, 0xFF, 0xE1, 0, static_cast<uint8_t>(4 + rbsp.size()), 0x67, 66, 0x00, 30};
  for (uint8_t byte : rbsp) record.push_back(byte);
  for (uint8_t byte : {1, 0, 4, 0x68, 0xCE, 0x38, 0x80}) record.push_back(byte);
  return record;
}

struct Case {
  const char* name;
  bool signalType;      // the VUI is there: the record keeps its length
  bool moovFirst;
  uint32_t udtaPayload;  // bytes inside udta (none: no udta)
  bool hasUdta;
  const char* form;      // which edit is expected
  bool lengthKept;
  bool shifted;
};

TEST(AvcCEdit, ThreeForms) {
  const Case cases[] = {
      {"equal length", true, true, 64, true, "EnoughSpaces", true, false},
      {"longer, room in udta", false, true, 64, true, "ReuseUdta", true, false},
      {"longer, room in udta, mdat first", false, false, 64, true, "ReuseUdta", true, false},
      {"longer, no udta", false, true, 0, false, "NoSpaces", false, true},
      {"longer, no udta, mdat first", false, false, 0, false, "NoSpaces", false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::TempDir dir;
    edits::MovieLayout layout;
    layout.avcC = avcRecord(k.signalType);
    layout.moovFirst = k.moovFirst;
    layout.udta = k.hasUdta;
    const uint32_t payload = k.udtaPayload;
    layout.udtaContents = [payload](BoxBuilder& b) { b.box("RMKN", Bytes(payload, 5)); };
    const std::string path = (dir.path() / "movie.mp4").string();
    edits::buildMovie(layout).write(path);
    const auto chunks = edits::movieChunks(path);
    const uint64_t length = edits::fileLength(path);

    MP4::Container c;
    ASSERT_TRUE(c.attach(dir.wide("movie.mp4")));
    const uint64_t oldSize = c.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC")->size();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(c.appendFullRangeAndConstrainedSet1Flag(true));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Container::appendFullRangeAndConstrainedSet1Flag: 0 - 1, constrained_set1_flag:  0 - 1\n");
    EXPECT_EQ(edits::treeProblem(path), "");
    const uint64_t newSize = c.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC")->size();
    EXPECT_EQ(newSize == oldSize, k.signalType);
    EXPECT_EQ(edits::fileLength(path) == length, k.lengthKept);
    const auto after = edits::movieChunks(path);
    ASSERT_EQ(after.size(), chunks.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].bytes, chunks[i].bytes);
      EXPECT_EQ(after[i].offset != chunks[i].offset, k.shifted);
    }
    if (std::string(k.form) == "ReuseUdta") {
      EXPECT_EQ(c.findFirst("moov.udta"), nullptr);
      const MP4::BOX* free = c.findFirst("moov.free");
      ASSERT_NE(free, nullptr);
      EXPECT_EQ(free->size(), 8 + 8 + payload - (newSize - oldSize));
    }
    // Patched: nothing left to do, and the file stays as it is.
    const Bytes bytes = edits::readAll(path);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.appendFullRangeAndConstrainedSet1Flag(true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Container::appendFullRangeAndConstrainedSet1Flag: 1 - 1, constrained_set1_flag:  1 - 1\n");
    EXPECT_EQ(edits::readAll(path), bytes);
  }
}

}  // namespace
