// Writing the sensor boxes from a known motion.
#include "tools/camsynth/sensor_streams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace camsynth {

namespace {

class Writer {
public:
  explicit Writer(SensorByteOrder order) : big_(order == SensorByteOrder::Big) {}
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void raw(const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); }
  std::vector<uint8_t> out;

private:
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  bool big_;
};

// The newer boxes' 16-byte header: count, rate, unit size, byte-order marker, 6 bytes not interpreted.
void newerHeader(Writer& w, uint32_t count, uint16_t rate, uint16_t unitSize, bool big) {
  w.u32(count);
  w.u16(rate);
  w.u16(unitSize);
  // Not the same number in the other order: a little-endian box says 23 01, a big-endian one 10 32.
  const uint8_t marker[2] = {big ? uint8_t{0x10} : uint8_t{0x23}, big ? uint8_t{0x32} : uint8_t{0x01}};
  w.raw(marker, sizeof marker);
  const uint8_t pad[6] = {0, 0, 0, 0, 0, 0};
  w.raw(pad, sizeof pad);
}

uint64_t nanoseconds(double seconds) { return kBootNanoseconds + static_cast<uint64_t>(std::llround(seconds * 1e9)); }

int16_t counts(double value) { return static_cast<int16_t>(std::clamp(std::lround(value), -32768l, 32767l)); }

// The earth's field where the synthetic camera stands: toward longitude 0, dipping 60° below the horizon.
Vec3 worldField() { return {45.0 * std::cos(60 * kDegree), 0.0, -45.0 * std::sin(60 * kDegree)}; }

}  // namespace

Vec3 sensorAxes(Vec3 body, bool lensAIsFront) {
  return lensAIsFront ? Vec3{-body.y, body.x, body.z} : Vec3{body.y, -body.x, body.z};
}

Vec3 bodyUp(const Attitude& attitude) { return cameraToWorld(attitude).transposed() * Vec3{0, 0, 1}; }

Vec3 bodyAngularRate(const AttitudeAt& attitude, double seconds) {
  constexpr double h = 1e-4;
  const Mat3 before = cameraToWorld(attitude(seconds - h));
  const Mat3 after = cameraToWorld(attitude(seconds + h));
  const Mat3 now = cameraToWorld(attitude(seconds));
  Mat3 derivative;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) derivative.m[r][c] = (after.m[r][c] - before.m[r][c]) / (2 * h);
  // Ṙ = R [ω]×, so [ω]× = Rᵀ Ṙ; its antisymmetric part is read off.
  const Mat3 w = now.transposed() * derivative;
  return {(w.m[2][1] - w.m[1][2]) / 2, (w.m[0][2] - w.m[2][0]) / 2, (w.m[1][0] - w.m[0][1]) / 2};
}

UdtaBox rdt5Box(const AttitudeAt& attitude, const SensorTiming& timing, bool lensAIsFront) {
  // Calibration as a camera would record it: per-axis offsets and a z drift with temperature, which
  // the raw values carry so that the corrected axis is the true one.
  constexpr int32_t kOffsets[3] = {12, -7, 5};
  constexpr int32_t kDriftPerDegree = 40;
  constexpr int16_t kTemperature = 35;  // with h2 = 100, h3 = 0: 35 degrees
  const int32_t drift = ((25 - kTemperature) * kDriftPerDegree) / 100 * 16;

  const int ratio = 2;
  const int64_t count = timing.frames * ratio;
  const int32_t frameRateClass = timing.framesPerSecond > 29.0 ? 30 : 15;
  const int32_t header[12] = {static_cast<int32_t>(count), 100, 100, 0, kDriftPerDegree, 0,
                              kOffsets[0], kOffsets[1], kOffsets[2], 1, frameRateClass, ratio};
  Writer w(SensorByteOrder::Big);
  for (int32_t h : header) w.u32(static_cast<uint32_t>(h));
  for (int64_t i = 0; i < count; ++i) {
    const double t = (static_cast<double>(i) / ratio) / timing.framesPerSecond;
    const Attitude a = attitude(t);
    const Vec3 up = sensorAxes(bodyUp(a), lensAIsFront);
    // The accelerometer's channels: x = −up.x, y = −up.z, z = −up.y, as the tilt maths reads them.
    const double ax = -up.x * kAccelCounts, ay = -up.z * kAccelCounts, az = -up.y * kAccelCounts;
    w.u16(static_cast<uint16_t>(counts(ax - kOffsets[0])));
    w.u16(static_cast<uint16_t>(counts(ay - kOffsets[1])));
    w.u16(static_cast<uint16_t>(counts(az - kOffsets[2] - drift)));
    double heading = std::fmod(a.yaw, 360.0);
    if (heading < 0) heading += 360.0;
    w.u16(static_cast<uint16_t>(std::min(35999l, std::lround(heading * 100) % 36000)));
    w.u16(static_cast<uint16_t>(kTemperature));
    w.u16(0);
  }
  return UdtaBox{UdtaBox::fourcc("RDT5"), std::move(w.out)};
}

std::vector<UdtaBox> newerSensorBoxes(const AttitudeAt& attitude, const SensorTiming& timing, SensorByteOrder order,
                                      bool lensAIsFront) {
  // Sensors run a little past the last frame, as a camera's do.
  const double span = timing.seconds + 0.1;
  std::vector<UdtaBox> boxes;

  {
    Writer w(order);
    const uint32_t n = static_cast<uint32_t>(std::floor(span * kGyroRate)) + 1;
    newerHeader(w, n, kGyroRate, 24, order == SensorByteOrder::Big);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kGyroRate;
      const Vec3 rate = sensorAxes(bodyAngularRate(attitude, t), lensAIsFront);
      w.f32(static_cast<float>(rate.x));
      w.f32(static_cast<float>(rate.y));
      w.f32(static_cast<float>(rate.z));
      w.u32(0);
      w.u64(nanoseconds(t));
    }
    boxes.push_back({UdtaBox::fourcc("RDTB"), std::move(w.out)});
  }
  {
    Writer w(order);
    const uint32_t n = static_cast<uint32_t>(std::floor(span * kCompassRate)) + 1;
    newerHeader(w, n, kCompassRate, 24, order == SensorByteOrder::Big);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kCompassRate;
      const Vec3 field = sensorAxes(cameraToWorld(attitude(t)).transposed() * worldField(), lensAIsFront);
      w.f32(static_cast<float>(field.x));
      w.f32(static_cast<float>(field.y));
      w.f32(static_cast<float>(field.z));
      w.u32(0);
      w.u64(nanoseconds(t));
    }
    boxes.push_back({UdtaBox::fourcc("RDTC"), std::move(w.out)});
  }
  {
    Writer w(order);
    const uint32_t n = static_cast<uint32_t>(std::floor(span * kGravityRate)) + 1;
    newerHeader(w, n, kGravityRate, 16, order == SensorByteOrder::Big);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kGravityRate;
      const Vec3 up = sensorAxes(bodyUp(attitude(t)), lensAIsFront);
      w.u16(static_cast<uint16_t>(counts(up.x * kGravityCounts)));
      w.u16(static_cast<uint16_t>(counts(up.y * kGravityCounts)));
      w.u16(static_cast<uint16_t>(counts(up.z * kGravityCounts)));
      w.u16(0);
      w.u64(nanoseconds(t));
    }
    boxes.push_back({UdtaBox::fourcc("RDTD"), std::move(w.out)});
  }
  {
    // One time per sample of the accelerometer list: every frame at the 30 fps class, two per frame below.
    const int perFrame = timing.framesPerSecond > 29.0 ? 1 : 2;
    const uint32_t n = static_cast<uint32_t>(timing.frames * perFrame);
    Writer w(order);
    newerHeader(w, n, static_cast<uint16_t>(std::lround(timing.framesPerSecond * perFrame)), 8,
                order == SensorByteOrder::Big);
    for (uint32_t i = 0; i < n; ++i) w.u64(nanoseconds((static_cast<double>(i) / perFrame) / timing.framesPerSecond));
    boxes.push_back({UdtaBox::fourcc("RDTG"), std::move(w.out)});
  }
  return boxes;
}

std::vector<UdtaBox> sensorBoxesForModel(const std::string& model, const AttitudeAt& attitude,
                                         const SensorTiming& timing, SensorByteOrder order, bool lensAIsFront) {
  const bool newer = model == kModelNames[3] || model == kModelNames[4];
  if (newer) return newerSensorBoxes(attitude, timing, order, lensAIsFront);
  return {rdt5Box(attitude, timing, lensAIsFront)};
}

}  // namespace camsynth
