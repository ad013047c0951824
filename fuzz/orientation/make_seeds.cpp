// Writes the seed corpus of the sensor-stream fuzzer: small movies whose "moov.udta" holds the sensor
// boxes camsynth writes for a wobbling, turning camera (RDT5; RDTB, RDTC, RDTD, RDTG in both byte
// orders), plus short and malformed variants.
//   orientation_fuzz_seeds DIRECTORY
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/box_builder.h"
#include "tests/support/mp4_boxes.h"
#include "tools/camsynth/sensor_streams.h"

using testsupport::BoxBuilder;
using testsupport::Bytes;

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const std::vector<camsynth::UdtaBox>& boxes) {
  BoxBuilder b;
  testsupport::mp4::ftyp(b);
  b.open("moov");
  testsupport::mp4::mvhd(b, 0, 0, 1000, 1000);
  b.open("udta");
  for (const auto& box : boxes) b.box(std::string(box.type.begin(), box.type.end()), box.payload);
  b.close();
  b.close();
  const Bytes& bytes = b.data();
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

camsynth::Attitude motion(double t) {
  camsynth::Attitude a;
  a.roll = 8 * std::sin(2 * camsynth::kPi * 0.5 * t);
  a.pitch = 5;
  a.yaw = 120 * t;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orientation_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Short recordings keep the seeds (and each fuzzing run) small.
  const camsynth::SensorTiming timing{0.3, 30.0, 9};
  const camsynth::SensorTiming slow{0.4, 15.0, 6};
  write(dir, "rdt5.mov", {camsynth::rdt5Box(motion, timing)});
  write(dir, "newer_le.mov", camsynth::newerSensorBoxes(motion, timing, camsynth::SensorByteOrder::Little));
  write(dir, "newer_be_15.mov", camsynth::newerSensorBoxes(motion, slow, camsynth::SensorByteOrder::Big));
  auto boxes = camsynth::newerSensorBoxes(motion, timing, camsynth::SensorByteOrder::Little);
  boxes.erase(boxes.begin() + 3);  // no RDTG: gravity at its own times
  write(dir, "no_rdtg.mov", boxes);
  boxes = camsynth::newerSensorBoxes(motion, timing, camsynth::SensorByteOrder::Big);
  boxes[0].payload.resize(boxes[0].payload.size() - 30);  // a gyroscope box cut short
  boxes[2].payload[7] = 24;                               // gravity with the gyroscope unit size
  write(dir, "malformed.mov", boxes);
  return 0;
}
