// Loading the sensor boxes of both generations: byte orders, malformed boxes and their messages, the
// gravity stream resampled at the frame times, and the corrected per-frame axes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gltk/file_io.h"
#include "mp4/container.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "tests/orientation/sensor_fixture.h"

namespace {

using namespace sensorfixture;
using Stream = AccelSensorStreamEmbed;
using Boxes = std::vector<std::pair<std::string, Bytes>>;

// movie() hands out a reference to the container held by the fixture. The next call replaces that
// container, so references from earlier calls are dead from then on: finish with one movie before
// asking for another.
class SensorLoader : public testing::Test {
protected:
  // Writes a movie with these udta boxes and parses it.
  MP4::Container& movie(const Boxes& boxes) {
    const std::wstring path = writeMovie(dir_, "m" + std::to_string(++count_) + ".mov", boxes);
    container_ = std::make_unique<MP4::Container>();
    EXPECT_TRUE(container_->attach(path));
    return *container_;
  }
  testsupport::TempDir dir_;
  std::unique_ptr<MP4::Container> container_;
  int count_ = 0;
};

// These floats must survive bit for bit, and the second time has eight different bytes, so a
// misplaced byte shows up.
const std::vector<GyroUnit> kGyro = {{0.5f, -0.25f, 3.0f, 1000}, {-1e-3f, 7.5f, 0.0f, 0x0102030405060708ull}};

TEST_F(SensorLoader, GyroIsReadTheSameInBothByteOrders) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    MP4::Container& c = movie({{"RDTB", gyroPayload(kGyro, 400, order)}});
    std::vector<Stream::Gyro> gyro;
    // Starts at a value the box does not hold, so 400 can come from nowhere but the header.
    unsigned short rate = 9;
    testing::internal::CaptureStdout();
    Stream::loadM29_RDTB(c, gyro, rate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rate, 400);
    ASSERT_EQ(gyro.size(), 2u);
    for (size_t i = 0; i < gyro.size(); ++i) {
      EXPECT_EQ(gyro[i].x, kGyro[i].x);
      EXPECT_EQ(gyro[i].y, kGyro[i].y);
      EXPECT_EQ(gyro[i].z, kGyro[i].z);
      EXPECT_EQ(gyro[i].t, kGyro[i].t);
      EXPECT_EQ(gyro[i].reserved, 0x04030201u) << "the word that is not interpreted keeps its bytes";
    }
  }
}

TEST_F(SensorLoader, MalformedBoxesPrintTheirLineAndGiveNothing) {
  Bytes wrongUnit = newerHeader(1, 100, 24, ByteOrder::Little);
  // Supplies the 24 bytes the header promises, so the length is right and the unit size is the one
  // thing wrong.
  wrongUnit.resize(wrongUnit.size() + 24);
  Bytes badMarker = gravityPayload({{1, 2, 3, 4}}, 100, ByteOrder::Little);
  // Offset 8 is the marker, after the count (4), rate (2) and unit size (2).
  badMarker[8] = 0x32;
  badMarker[9] = 0x10;
  Bytes shortUnits = gravityPayload({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}, 100, ByteOrder::Big);
  // Keeps the count of 3 but just two units: 16 + 32 = 48 bytes, 56 with the box header, where 24
  // + 48 = 72 are needed.
  shortUnits.resize(16 + 2 * 16);
  const struct {
    const char* what;
    Bytes payload;
    std::string line;
  } cases[] = {
      {"unit size of the gyro in RDTD", wrongUnit,
       "RDTD: Invalid header. unitSize(expect 16, but 24), endian(expect 3210/0123, but 0123).\n"},
      {"unknown byte-order marker", badMarker,
       "RDTD: Invalid header. unitSize(expect 16, but 16), endian(expect 3210/0123, but 1032).\n"},
      {"fewer units than counted", shortUnits, "RDTD: Not enough length. except less than 24+16*3(=72), but 56.\n"},
      {"shorter than the header", Bytes(12, 0), "RDTD: Not enough length. except less than 24, but 20.\n"},
  };
  for (const auto& c : cases) {
    MP4::Container& m = movie({{"RDTD", c.payload}});
    // Filled in advance, like the rate below, to prove that a rejected box clears both outputs and
    // does not merely leave them alone.
    std::vector<Stream::TopBottomCorrection> gravity(3);
    unsigned short rate = 7;
    testing::internal::CaptureStdout();
    Stream::loadM29_RDTD(m, gravity, rate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.what;
    EXPECT_TRUE(gravity.empty()) << c.what;
    EXPECT_EQ(rate, 0) << c.what;
  }
}

// Unlike a malformed box, an absent one prints nothing, since a movie need not have it. The
// outputs are reset all the same, so stale times cannot pass for loaded ones.
TEST_F(SensorLoader, MissingBoxIsSilentlyEmpty) {
  MP4::Container& m = movie({{"RDTB", gyroPayload(kGyro, 400, ByteOrder::Little)}});
  std::vector<unsigned long long> times{1, 2};
  unsigned short rate = 5;
  testing::internal::CaptureStdout();
  Stream::loadM30_RDTG(m, times, rate);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(times.empty());
  EXPECT_EQ(rate, 0);
}

// RDTG is the last box, so the cut falls inside it: of its 8 + 16 + 32 = 56 bytes, 36 are left in
// the file. The message reports those 36, which shows that the length is held against the real end
// of the file and not just the size the box claims. The movie still attaches.
TEST_F(SensorLoader, BoxCutShortByTheEndOfTheFile) {
  Bytes file = movieWithUdta({{"RDTG", timePayload({10, 20, 30, 40}, 30, ByteOrder::Little)}});
  file.resize(file.size() - 20);  // the box still claims 56 bytes
  dir_.write("cut.mov", file);
  MP4::Container c;
  ASSERT_TRUE(c.attach(dir_.wide("cut.mov")));
  std::vector<unsigned long long> times;
  unsigned short rate = 0;
  testing::internal::CaptureStdout();
  Stream::loadM30_RDTG(c, times, rate);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RDTG: Not enough length. except less than 24+8*4(=56), but 36.\n");
  EXPECT_TRUE(times.empty());
}

TEST_F(SensorLoader, GravityResampledAtFrameTimes) {
  const std::vector<GravityUnit> gravity = {{0, 100, 1000, 100}, {100, -100, 2000, 200}, {300, 0, 3000, 300}};
  // The two boxes use different byte orders on purpose: each must be decoded by its own marker.
  MP4::Container& m = movie({{"RDTD", gravityPayload(gravity, 100, ByteOrder::Big)},
                             {"RDTG", timePayload({50, 150, 200, 275, 350, 400}, 30, ByteOrder::Little)}});
  std::vector<Stream::TopBottomCorrection> out;
  unsigned short rate = 0;
  testing::internal::CaptureStdout();
  Stream::loadM30_RDTD_with_RDTG(m, out, rate);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "RDTD: End of data : use 300 for 350\nRDTD: End of data : use 300 for 400\n");
  // The rate comes from RDTD; the 30 in RDTG is not passed on.
  EXPECT_EQ(rate, 100);
  ASSERT_EQ(out.size(), 6u);
  // One entry comes out per frame time. For 275, r = (275 - 200) / 100 = 0.75, so x = 100 + 200 ×
  // 0.75 = 250 and y = -100 + 100 × 0.75 = -25. Interpolated entries have reserved 0 and the
  // frame's time, while copied ones keep the sample's own word and time.
  const struct {
    int x, y, z;
    uint64_t t;
    uint16_t reserved;
  } want[] = {
      {0, 100, 1000, 100, 0x3412},   // before the first sample: the first one unchanged
      {50, 0, 1500, 150, 0},         // half way
      {100, -100, 2000, 200, 0},     // exactly on a sample: r = 1
      {250, -25, 2750, 275, 0},      // three quarters
      {300, 0, 3000, 300, 0x3412},   // past the end: the last sample, its own time
      {300, 0, 3000, 300, 0x3412},
  };
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].x, want[i].x) << i;
    EXPECT_EQ(out[i].y, want[i].y) << i;
    EXPECT_EQ(out[i].z, want[i].z) << i;
    EXPECT_EQ(out[i].t, want[i].t) << i;
    EXPECT_EQ(out[i].reserved, want[i].reserved) << i;
  }
}

TEST_F(SensorLoader, ResamplingTruncatesAndStaysInRange) {
  // −1 + (2 − −1) × 0.5 = 0.5 → 0; a frame time going backwards extrapolates, held at the 16-bit range.
  const std::vector<GravityUnit> gravity = {{-1, -30000, 0, 100}, {2, 30000, 0, 200}};
  // The order of the times matters. As the first frame, 0 would just return the first sample;
  // coming after 150 it gives r = (0 - 100) / 100 = -1 and y = -30000 - 60000 = -90000, which is
  // held at -32768.
  MP4::Container& m = movie({{"RDTD", gravityPayload(gravity, 50, ByteOrder::Little)},
                             {"RDTG", timePayload({150, 0}, 30, ByteOrder::Little)}});
  std::vector<Stream::TopBottomCorrection> out;
  unsigned short rate = 0;
  Stream::loadM30_RDTD_with_RDTG(m, out, rate);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x, 0);
  EXPECT_EQ(out[0].y, 0);
  EXPECT_EQ(out[1].y, -32768);
  // Extrapolated entries carry the frame's time too, not that of a sample.
  EXPECT_EQ(out[1].t, 0u);
}

// Without frame times there is nothing to resample to, so the samples come back at their own times
// and count, with a printed notice and no failure.
TEST_F(SensorLoader, NoFrameTimesGivesGravityAsRead) {
  MP4::Container& m = movie({{"RDTD", gravityPayload({{1, 2, 3, 10}, {4, 5, 6, 20}}, 100, ByteOrder::Little)}});
  std::vector<Stream::TopBottomCorrection> out;
  unsigned short rate = 0;
  testing::internal::CaptureStdout();
  Stream::loadM30_RDTD_with_RDTG(m, out, rate);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RDTD: No RDTG entries.\n");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].z, 6);
}

// The gravity axes are rearranged into the older layout: x becomes -x, y becomes -z and z becomes
// -y. So (10, 20, 8000) turns into (-10, -8000, -20), and axis code written for the older records
// can work on both.
TEST_F(SensorLoader, NewerPathBuildsTheAccelerometerList) {
  const std::vector<GravityUnit> gravity = {{10, 20, 8000, 0}, {-32768, 5, 8000, 1000}};
  // The compass box has the same 24-byte units as the gyro box, so the gyro builder serves here.
  // Three of them cover the two resampled gravity entries.
  Bytes compass = gyroPayload({{0, 1, 0, 0}, {0, 1, 0, 500}, {0, 1, 0, 1000}}, 100, ByteOrder::Big);
  for (int frameRateClass : {30, 15}) {
    MP4::Container& m = movie({{"RDTC", compass},
                               {"RDTD", gravityPayload(gravity, 100, ByteOrder::Little)},
                               {"RDTG", timePayload({0, 1000}, 30, ByteOrder::Little)}});
    Stream s;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.loadM29(m, frameRateClass));
    testing::internal::GetCapturedStdout();
    const auto& h = s.header();
    EXPECT_EQ(h[0], 2);
    EXPECT_EQ(h[1], 100);
    // Words 6 to 8 hold the axis offsets of the older generation; zero means the newer samples get
    // none.
    for (int i = 2; i <= 9; ++i) EXPECT_EQ(h[i], 0);
    EXPECT_EQ(h[10], frameRateClass);
    // Samples per frame: 1 for class 30, 2 for class 15.
    EXPECT_EQ(h[11], 30 / frameRateClass);
    ASSERT_EQ(s.samples().size(), 2u);
    EXPECT_EQ(s.samples()[0].x, -10);
    EXPECT_EQ(s.samples()[0].y, -8000);
    EXPECT_EQ(s.samples()[0].z, -20);
    EXPECT_EQ(s.samples()[0].temperature, 20);
    // 32768 does not fit in 16 bits, so the negated value comes out as -32768 again.
    EXPECT_EQ(s.samples()[1].x, -32768) << "16-bit negation wraps";
    EXPECT_FALSE(s.reverse());
  }
}

// Two gravity samples against one compass unit is refused outright, and the list stays empty
// instead of being cut to the shorter length. The RDTG notice comes first because gravity is
// resampled before the sizes are compared.
TEST_F(SensorLoader, NewerPathNeedsAsManyCompassAsGravitySamples) {
  MP4::Container& m = movie({{"RDTC", gyroPayload({{0, 1, 0, 0}}, 100, ByteOrder::Little)},
                             {"RDTD", gravityPayload({{0, 0, 8000, 0}, {0, 0, 8000, 10}}, 100, ByteOrder::Little)}});
  Stream s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(s.loadM29(m, 30));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "RDTD: No RDTG entries.\nRDTC/RDTD is not enough size.\n  RDTC:   1\n  RDTD/G: 2\n");
  EXPECT_TRUE(s.samples().empty());
}

// Word 0 is the record count, word 4 the temperature coefficient, words 6 to 8 the offsets for x,
// y and z, and word 11 the samples per frame.
std::array<int32_t, 12> rdt5Header(int32_t count) { return {count, 100, 100, 0, 40, 0, 12, -7, 5, 1, 30, 2}; }

TEST_F(SensorLoader, Rdt5RecordsAndCalibration) {
  const std::vector<Rdt5Record> records = {{100, -4000, 50, 1234, 25}, {-3, 7, 0, 35999, 35}, {1, 2, 3, 4, 15}};
  MP4::Container& m = movie({{"RDT5", rdt5Payload(rdt5Header(3), records)}});
  Stream s;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(s.load(m, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.header()[4], 40);
  ASSERT_EQ(s.samples().size(), 3u);
  EXPECT_EQ(s.samples()[1].compass, 35999);
  EXPECT_EQ(s.samples()[1].reserved, 0) << "the reserved word is zeroed";
  // Offsets added; z drifts by ((25 − T) × 40 / 100) × 16 with T in degrees.
  const struct {
    float x, y, z;
  } want[] = {{112, -4007, 55}, {9, 0, 5 - 64}, {13, -5, 8 + 64}};
  // At 35° the drift is (25 - 35) × 40 / 100 × 16 = -64, so the second z is 0 + 5 - 64 = -59. At
  // 15° it is +64, and at 25° it vanishes.
  for (int i = 0; i < 3; ++i) {
    const GLTK::Vector3 a = s.axis(i);
    EXPECT_EQ(a.x, want[i].x) << i;
    EXPECT_EQ(a.y, want[i].y) << i;
    EXPECT_EQ(a.z, want[i].z) << i;
  }
  // Index clamped at both ends.
  EXPECT_EQ(s.axis(-5).x, 112);
  EXPECT_EQ(s.axis(99).x, 13);
}

// A false return does not mean an empty stream: the records read before the end stay available,
// and a caller has to check both.
TEST_F(SensorLoader, Rdt5EndingEarlyKeepsWhatWasRead) {
  const std::vector<Rdt5Record> records = {{1, 2, 3, 0, 25}, {4, 5, 6, 0, 25}};
  // The header claims five records, but two follow.
  Bytes payload = rdt5Payload(rdt5Header(5), records);
  // Stream from a file that simply ends, as the stitcher hands it over.
  dir_.write("rdt5.bin", payload);
  GLTK::FileIO file(dir_.wide("rdt5.bin"), 'r');
  Stream s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(s.load(0, file, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.samples().size(), 2u);

  // Inside a movie the box's end bounds the records, whatever h0 claims.
  MP4::Container& m = movie({{"RDT5", payload}, {"RDTZ", Bytes(48, 0x7F)}});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(s.load(m, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.samples().size(), 2u);

  // A header alone, or less than one.
  MP4::Container& empty = movie({{"RDT5", rdt5Payload(rdt5Header(0), {})}});
  // A complete header with a count of 0 is a valid, empty recording. The stream still held two
  // samples, so this also shows that a load replaces them.
  EXPECT_TRUE(s.load(empty, false));
  EXPECT_TRUE(s.samples().empty());
  // 40 bytes are less than the 48 of the header, so this one fails.
  MP4::Container& tiny = movie({{"RDT5", Bytes(40, 0)}});
  EXPECT_FALSE(s.load(tiny, false));
}

TEST_F(SensorLoader, Rdt5FilterSmoothsEachAxis) {
  std::vector<Rdt5Record> records;
  for (int i = 0; i < 400; ++i) {
    // Swings by 300 at every sample, the fastest change a series can hold, around means of 1000
    // and -4000. A smoothing filter should leave just the means.
    const int16_t shake = (i % 2) ? 300 : -300;
    records.push_back({static_cast<int16_t>(1000 + shake), static_cast<int16_t>(-4000 - shake), 2000, 0, 25});
  }
  MP4::Container& m = movie({{"RDT5", rdt5Payload(rdt5Header(400), records)}});
  Stream s;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(s.load(m, true));
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 tests for a prefix; more output may follow this line.
  EXPECT_EQ(printed.rfind("filtering acc.\n", 0), 0u) << printed;
  ASSERT_EQ(s.samples().size(), 400u);
  // Where the kernel sees only the series (not its repeated first or last value) the shake is gone.
  for (size_t i = 150; i < 250; ++i) {
    EXPECT_NEAR(s.samples()[i].x, 1000, 2) << i;
    EXPECT_NEAR(s.samples()[i].y, -4000, 2) << i;
  }
  for (const auto& sample : s.samples()) EXPECT_EQ(sample.z, 2000) << "2000 × 1.0001 truncates back to 2000";
}

TEST(SensorAxes, FrameWindowsAndCompass) {
  std::vector<Stream::TAccelSensorInfo> samples;
  // x equals the sample's index, so an averaged x tells which samples were in the window.
  for (int i = 0; i < 20; ++i) samples.push_back({static_cast<int16_t>(i), 0, 0, static_cast<uint16_t>(100 * i), 25, 0});
  std::array<int32_t, 12> header{};
  header[0] = 20;
  header[11] = 1;
  Stream s;
  testing::internal::CaptureStdout();
  s.assign(header, samples);
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(0, 2).x, 1.0f);    // samples 0 … 2
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(10, 2).x, 10.0f);  // samples 8 … 12
  // The window 16 … 22 is cut at the last sample and divided by the four that remain: (16 + 17 +
  // 18 + 19) / 4 = 17.5.
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(19, 3).x, 17.5f);  // samples 16 … 19
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(-5, 2).x, 0.0f);   // nothing before the start
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(40, 0).x, 19.0f);  // last sample
  EXPECT_EQ(s.compass_with_oversample_ratio(7), 700);
  // Beyond either end the compass gives 0, whereas the axis lookup above falls back to the last
  // sample.
  EXPECT_EQ(s.compass_with_oversample_ratio(20), 0);
  EXPECT_EQ(s.compass_with_oversample_ratio(-1), 0);

  header[11] = 2;
  testing::internal::CaptureStdout();
  s.assign(header, samples);
  testing::internal::GetCapturedStdout();
  // With two samples per frame, frame 3 is centred on sample 6. The half-width counts samples, not
  // frames, so 1 reaches from 5 to 7.
  EXPECT_FLOAT_EQ(s.axis_with_oversample_ratio(3, 1).x, 6.0f);  // samples 5 … 7
  EXPECT_EQ(s.compass_with_oversample_ratio(3), 600);

  // With no samples there is no index to clamp to; the axes must come back as zero.
  Stream empty;
  EXPECT_FLOAT_EQ(empty.axis(0).y, 0.0f);
  EXPECT_FLOAT_EQ(empty.axis_with_oversample_ratio(0, 3).y, 0.0f);
}

TEST(SensorAxes, TemperatureOfTwentyFiveLeavesZ) {
  // The coefficient of 1000 would move z far at another temperature, but at 25° it is multiplied
  // by zero.
  std::array<int32_t, 12> header{1, 0, 100, 0, 1000, 0, 0, 0, 0, 1, 30, 1};
  Stream s;
  testing::internal::CaptureStdout();
  s.assign(header, {{0, -4000, 77, 0, 25, 0}});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.axis(0).z, 77);
  // Extreme calibration words saturate instead of overflowing.
  header = {1, 0, INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MIN, INT32_MAX, 1, 30, 1};
  testing::internal::CaptureStdout();
  s.assign(header, {{32767, -32768, 32767, 0, -32768, 0}});
  testing::internal::GetCapturedStdout();
  // Checks just that z stays finite, not which value it is held at.
  EXPECT_TRUE(std::isfinite(s.axis(0).z));
}

}  // namespace
