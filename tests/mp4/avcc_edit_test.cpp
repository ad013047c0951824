// The avcC flag patch in its three forms: an equal-length record in place, a longer one taking its room
// from a free box of moov behind it (no byte of media moves), and one that moves everything behind it (or
// rebuilds a trailing moov). The user data comes through every form byte for byte.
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
  bool signalType;  // the VUI is there: the record keeps its length
  bool moovFirst;
  bool udta;
  uint32_t padding;  // a free box of this size at the end of moov (0: none)
  bool lengthKept;
  bool shifted;
};

// The udta box's bytes, or empty.
Bytes udtaBytes(const std::string& path) {
  MP4::Container c;
  if (!c.attach(std::wstring(path.begin(), path.end()))) return {};
  const MP4::BOX* udta = c.findFirst("moov.udta");
  if (udta == nullptr) return {};
  const Bytes all = edits::readAll(path);
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(udta->start()),
               all.begin() + static_cast<std::ptrdiff_t>(udta->end()));
}

TEST(AvcCEdit, ThreeFormsKeepTheUserData) {
  const Case cases[] = {
      {"equal length", true, true, true, 0, true, false},
      {"longer, moov first, udta", false, true, true, 0, false, true},
      {"longer, mdat first, udta", false, false, true, 0, false, false},
      {"longer, room in a free box", false, true, true, 64, true, false},
      {"longer, room in a free box, mdat first", false, false, true, 64, true, false},
      {"longer, free box too small", false, true, true, 8, false, true},
      {"longer, no udta", false, true, false, 0, false, true},
      {"longer, no udta, mdat first", false, false, false, 0, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::TempDir dir;
    edits::MovieLayout layout;
    layout.avcC = avcRecord(k.signalType);
    layout.moovFirst = k.moovFirst;
    layout.udta = k.udta;
    layout.udtaContents = [](BoxBuilder& b) {
      Bytes note(237, 0);
      for (size_t i = 0; i < note.size(); ++i) note[i] = static_cast<uint8_t>(i * 13 + 1);
      b.box("RMKN", note).box("@mod", Bytes{'K', 'E', 'S', 'T', 'O'});
    };
    const uint32_t padding = k.padding;
    if (padding > 0) layout.moovExtra = [padding](BoxBuilder& b) { b.box("free", Bytes(padding - 8, 0)); };
    const std::string path = (dir.path() / "movie.mp4").string();
    edits::buildMovie(layout).write(path);
    const auto chunks = edits::movieChunks(path);
    const uint64_t length = edits::fileLength(path);
    const Bytes userData = udtaBytes(path);
    ASSERT_EQ(userData.empty(), !k.udta);

    MP4::Container c;
    ASSERT_TRUE(c.attach(dir.wide("movie.mp4")));
    const uint64_t oldSize = c.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC")->size();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(c.appendFullRangeAndConstrainedSet1Flag(true));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Container::appendFullRangeAndConstrainedSet1Flag: 0 - 1, constrained_set1_flag:  0 - 1\n");
    EXPECT_EQ(edits::treeProblem(path), "");
    const MP4::BOX* avcc = c.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC");
    ASSERT_NE(avcc, nullptr);
    const uint64_t newSize = avcc->size();
    EXPECT_EQ(newSize == oldSize, k.signalType);
    EXPECT_EQ(edits::fileLength(path) == length, k.lengthKept);
    EXPECT_EQ(udtaBytes(path), userData);
    const auto after = edits::movieChunks(path);
    ASSERT_EQ(after.size(), chunks.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].bytes, chunks[i].bytes);
      EXPECT_EQ(after[i].offset != chunks[i].offset, k.shifted);
    }
    // The record's profile and compatibility bytes say what its parameter set says.
    const Bytes all = edits::readAll(path);
    const uint8_t* record = all.data() + avcc->payloadStart();
    EXPECT_EQ(record[1], 66);
    EXPECT_EQ(record[2], record[10]);
    EXPECT_EQ(record[2] & 0x40, 0x40);
    if (k.lengthKept && !k.signalType) {
      const MP4::BOX* free = c.findFirst("moov.free");
      ASSERT_NE(free, nullptr);
      EXPECT_EQ(free->size(), padding - (newSize - oldSize));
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
