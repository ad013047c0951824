// The tilt-stream payload: entry scaling, the header and its reference entry, the version-1 conversion
// and trimming, with the length checks that stand between the payload and the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/axis_tilt_stream.h"

namespace {

using Payload = std::unique_ptr<unsigned char[]>;

// Reads four bytes, most significant first, whatever the byte order of the machine.
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Same bits taken as two's complement, for words that can be negative, such as angles and the
// reference index.
int32_t sbe32(const unsigned char* p) { return static_cast<int32_t>(be32(p)); }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Appends the most significant byte first. s has to be signed: the loop ends when it goes from 0
// to -8.
void put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}

// The four 32-bit words of entry i of a version-2 payload.
std::vector<int64_t> entry(const unsigned char* payload, unsigned long i) {
  // A 32-byte header, then 16 bytes an entry, so entry 2 starts at byte 64.
  const unsigned char* e = payload + 32 + 16 * i;
  // The three angles are signed and the compass word is not; 64-bit values hold both ranges.
  return {sbe32(e), sbe32(e + 4), sbe32(e + 8), be32(e + 12)};
}

// The 1e-4 radians added to x are about 0.006 degrees. They keep i degrees from landing just under
// i after float rounding, where truncation would give i - 1.
AxisTiltStream streamOf(unsigned count, int reference) {
  AxisTiltStream s;
  s.reference = reference;
  for (unsigned i = 0; i < count; ++i) {
    // Entry i says i in its x so that moved entries can be told apart (i degrees in radians).
    s.entries.push_back({static_cast<float>(i) * 3.1415927f / 180.0f + 1e-4f, -0.5f, 0.25f, 0,
                         static_cast<uint16_t>(i * 10)});
  }
  return s;
}

// trim takes the owning pointer by reference, so a payload it works on has to be held by a
// unique_ptr and not by a vector.
Payload copyOf(const std::vector<unsigned char>& v) {
  Payload p = std::make_unique<unsigned char[]>(v.size());
  std::memcpy(p.get(), v.data(), v.size());
  return p;
}

// Builds a version-1 payload: a 16-byte header with version, reversed flag, count, reference and
// one more word, then 12 bytes an entry. Three entries make 52 bytes. Only the low byte of
// reversed is stored.
std::vector<unsigned char> v1Payload(uint32_t count, uint16_t reversed, int32_t reference) {
  std::vector<unsigned char> v = {0, 1, 0, static_cast<unsigned char>(reversed)};
  put32(v, count);
  put32(v, static_cast<uint32_t>(reference));
  // This word must not reach a converted payload: the conversion test wants bytes 12 to 31 of the
  // result to be zero.
  put32(v, 0xDEADBEEF);
  for (uint32_t i = 0; i < count; ++i) {
    put32(v, i);
    // Negative in the second word, so that a lost sign would show.
    put32(v, static_cast<uint32_t>(-static_cast<int32_t>(i)));
    put32(v, 100 + i);
  }
  return v;
}

}  // namespace

// Radians become whole degrees, cut toward zero: -0.5 is -28.6 degrees and gives -28, where
// rounding would give -29. NaN becomes 0 and values out of range stop at the 32-bit limits. The
// compass is not scaled, only widened from 16 to 32 bits.
TEST(AxisTiltStream, EntriesAreScaledToDegreesAndTruncated) {
  struct Case {
    float x, y, z;
    uint16_t compass;
    std::vector<int64_t> words;
  };
  const std::vector<Case> cases = {
      {1.0f, -0.5f, 0.0f, 9000, {57, -28, 0, 9000}},
      {-1.0f, 0.5f, 3.1415927f, 35999, {-57, 28, 180, 35999}},
      {0.0174f, -0.0174f, 0.0f, 0, {0, 0, 0, 0}},  // 0.997 degrees truncates toward zero
      {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 1,
       {0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 1}},
  };
  for (const Case& c : cases) {
    AxisTiltStream::AXIS_V2 e;
    e.networkOrderd({c.x, c.y, c.z, 0, c.compass});
    EXPECT_EQ((std::vector<int64_t>{sbe32(e.bytes), sbe32(e.bytes + 4), sbe32(e.bytes + 8), be32(e.bytes + 12)}),
              c.words)
        << c.x;
  }
}

TEST(AxisTiltStream, PayloadHeaderCarriesTheReferenceEntry) {
  struct Case {
    unsigned count;
    int reference;
    uint16_t reversed;
  };
  // A negative reference means there is none: the header keeps the number as given, -4 included,
  // and the 16 bytes for the reference entry stay zero.
  for (const Case c : {Case{300, 200, 1}, Case{3, -1, 0}, Case{3, -4, 1}, Case{1, 0, 0}}) {
    AxisTiltStream s = streamOf(c.count, c.reference);
    s.reversed = c.reversed;
    // Starts at a wrong value, so the size check shows that toBinary sets it.
    unsigned long size = 1;
    const Payload p = s.toBinary(size);
    ASSERT_EQ(size, 32 + 16ul * c.count);
    EXPECT_EQ(be16(p.get()), 2);
    EXPECT_EQ(be16(p.get() + 2), c.reversed);
    EXPECT_EQ(be32(p.get() + 4), c.count);
    EXPECT_EQ(sbe32(p.get() + 8), c.reference);
    const std::vector<unsigned char> ref(p.get() + 12, p.get() + 28);
    if (c.reference >= 0) {
      // The header holds a full copy of the entry. For reference 200 the original lies at byte
      // 3232, and its first word reads 200 because streamOf puts the index there.
      EXPECT_EQ(std::memcmp(p.get() + 12, p.get() + 32 + 16 * c.reference, 16), 0) << c.reference;
      EXPECT_EQ(entry(p.get(), static_cast<unsigned long>(c.reference))[0], c.reference);
    } else {
      EXPECT_EQ(ref, std::vector<unsigned char>(16, 0)) << c.reference;
    }
    EXPECT_EQ(be32(p.get() + 28), 0u);
    for (unsigned i = 0; i < c.count; ++i) EXPECT_EQ(entry(p.get(), i)[3], i * 10);
  }
}

// No entries give a null payload and size 0. With 300 entries the highest usable reference is 299,
// so 300 has to throw instead of copying from behind the list.
TEST(AxisTiltStream, EmptyListAndOutOfRangeReference) {
  AxisTiltStream empty;
  unsigned long size = 7;
  EXPECT_EQ(empty.toBinary(size), nullptr);
  EXPECT_EQ(size, 0u);
  const AxisTiltStream s = streamOf(300, 300);
  EXPECT_THROW(s.toBinary(size), std::out_of_range);
}

TEST(AxisTiltStream, AttachTakesOneEntryPerFrameFromTheSensorStream) {
  AccelSensorStreamEmbed sensors;
  std::array<int32_t, 12> header{};
  std::vector<AccelSensorStreamEmbed::TAccelSensorInfo> samples;
  for (int i = 0; i < 40; ++i) {
    // The first and fourth values change with i, so samples can be told apart.
    samples.push_back({static_cast<int16_t>(100 + i), static_cast<int16_t>(-50), static_cast<int16_t>(1000),
                       static_cast<uint16_t>(i * 100), 0, 0});
  }
  sensors.assign(header, samples);
  AxisTiltStream s;
  s.attach(sensors, 10, 2, -1);
  ASSERT_EQ(s.entries.size(), 10u);
  EXPECT_EQ(s.reference, -1);
  EXPECT_EQ(s.reversed, sensors.reverse() ? 1 : 0);
  // Exact comparison of floats is meant: attach stores what the sensor stream returns, without
  // further arithmetic.
  for (int i = 0; i < 10; ++i) {
    const GLTK::Vector3 a = sensors.axis_with_oversample_ratio(i, 2);
    EXPECT_EQ(s.entries[i].x, a.x);
    EXPECT_EQ(s.entries[i].z, a.z);
    EXPECT_EQ(s.entries[i].w, 0.0f);
    EXPECT_EQ(s.entries[i].compass, sensors.compass_with_oversample_ratio(i));
  }
}

// The size goes in as the version-1 length and comes out as the new one: 16 + 3 * 12 = 52 becomes
// 32 + 3 * 16 = 80. The words are carried over unscaled and the compass, which version 1 lacks, is
// 0. The reference index is kept, but unlike in toBinary its entry stays zero.
TEST(AxisTiltStream, ConvertsVersion1Payloads) {
  const std::vector<unsigned char> v1 = v1Payload(3, 1, 2);
  ASSERT_EQ(v1.size(), 52u);
  unsigned long size = v1.size();
  const Payload p = AxisTiltStream::convert(v1.data(), size);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(size, 80u);
  EXPECT_EQ(be16(p.get()), 2);
  EXPECT_EQ(be16(p.get() + 2), 1);
  EXPECT_EQ(be32(p.get() + 4), 3u);
  EXPECT_EQ(sbe32(p.get() + 8), 2);
  EXPECT_EQ(std::vector<unsigned char>(p.get() + 12, p.get() + 32), std::vector<unsigned char>(20, 0));
  for (unsigned long i = 0; i < 3; ++i) {
    EXPECT_EQ(entry(p.get(), i), (std::vector<int64_t>{static_cast<int64_t>(i), -static_cast<int64_t>(i), 100 + static_cast<int64_t>(i), 0}));
  }

  struct Bad {
    unsigned long size;
    const char* message;
  };
  std::vector<unsigned char> hostile = v1Payload(3, 0, 0);
  // This is the top byte of the count, which becomes 0x40000003. The length it needs, 12884901940,
  // has to be computed in more than 32 bits: cut to 32 bits it would be 52, exactly the size of
  // this buffer, and the check would pass.
  hostile[4] = 0x40;  // a count of about a billion entries behind 52 bytes
  // The length must match exactly, so one byte too many is refused like one too few. A size of 8
  // does not even cover the header, hence the 16 in its message.
  for (const Bad b : {Bad{51, "Not enough length for V1. required 52.\n"}, Bad{53, "Not enough length for V1. required 52.\n"},
                      Bad{8, "Not enough length for V1. required 16.\n"}}) {
    unsigned long s = b.size;
    std::vector<unsigned char> buffer = v1;
    // The buffer has at least 16 bytes even where the size passed is 8, so the refusal rests on
    // the size argument alone.
    buffer.resize(std::max<size_t>(b.size, 16));
    testing::internal::CaptureStdout();
    EXPECT_EQ(AxisTiltStream::convert(buffer.data(), s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), b.message);
  }
  unsigned long s = hostile.size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(AxisTiltStream::convert(hostile.data(), s), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough length for V1. required 12884901940.\n");
}

// The range is clipped to what is stored: 20 entries from 90 of 100 leave 10, so 32 + 160 = 192
// bytes. A range with nothing in it returns 0.
TEST(AxisTiltStream, TrimKeepsTheEntriesOfTheRange) {
  struct Case {
    const char* what;
    unsigned stored;
    unsigned first;
    unsigned count;
    unsigned long size;  // the result; 0 for nothing kept
  };
  const std::vector<Case> cases = {
      {"the end of the movie", 100, 90, 20, 192},
      {"from the start", 100, 0, 10, 192},
      {"the middle", 100, 40, 5, 112},
      {"everything", 100, 0, 100, 1632},
      {"first at the count", 100, 100, 5, 0},
      {"first past the count", 100, 101, 5, 0},
      {"count 0", 100, 10, 0, 0},
  };
  for (const Case& c : cases) {
    const AxisTiltStream s = streamOf(c.stored, 7);
    unsigned long size = 0;
    Payload p = s.toBinary(size);
    // Copied before the call because trim changes the payload itself. Bytes 8 to 31 hold the
    // reference index and its entry, which stay as they were even when entry 7 is cut away; the
    // index is not renumbered.
    const std::vector<unsigned char> header(p.get() + 8, p.get() + 32);
    // The new length is only the return value; size keeps the old one.
    const unsigned long got = AxisTiltStream::trim(p, size, c.first, c.count);
    EXPECT_EQ(got, c.size) << c.what;
    if (got == 0) continue;
    const unsigned long kept = (got - 32) / 16;
    EXPECT_EQ(be32(p.get() + 4), kept) << c.what;
    EXPECT_EQ(std::vector<unsigned char>(p.get() + 8, p.get() + 32), header) << c.what << ": reference entry kept";
    for (unsigned long i = 0; i < kept; ++i) EXPECT_EQ(entry(p.get(), i)[0], c.first + i) << c.what;
  }
}

TEST(AxisTiltStream, TrimConvertsVersion1AndRefusesBadLengths) {
  Payload v1 = copyOf(v1Payload(3, 0, -1));
  // Converted first, then trimmed: five entries from 1 of 3 leave two, 32 + 2 * 16 = 64 bytes.
  // What was entry 1 is now entry 0.
  EXPECT_EQ(AxisTiltStream::trim(v1, 52, 1, 5), 64u);
  EXPECT_EQ(be16(v1.get()), 2);
  EXPECT_EQ(be32(v1.get() + 4), 2u);
  EXPECT_EQ(entry(v1.get(), 0), (std::vector<int64_t>{1, -1, 101, 0}));

  const AxisTiltStream s = streamOf(3, -1);
  unsigned long size = 0;
  Payload p = s.toBinary(size);
  testing::internal::CaptureStdout();
  // One byte short of the 80 that the header's count calls for.
  EXPECT_EQ(AxisTiltStream::trim(p, size - 1, 0, 3), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough length. required 80.\n");
  EXPECT_EQ(AxisTiltStream::trim(p, 31, 0, 3), 0u);  // shorter than a header
  // A null payload gives 0 whatever size is passed with it.
  Payload none;
  EXPECT_EQ(AxisTiltStream::trim(none, 80, 0, 3), 0u);
  Payload shortV1 = copyOf(v1Payload(3, 0, -1));
  testing::internal::CaptureStdout();
  // The conversion refuses this length and prints its own message, and trim turns that into 0.
  EXPECT_EQ(AxisTiltStream::trim(shortV1, 40, 0, 3), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough length for V1. required 52.\n");
}
