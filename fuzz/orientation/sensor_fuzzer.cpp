// Fuzzes the sensor-stream loaders: any bytes as a movie file, every box loader of both generations,
// the resampling, the per-frame axes and tilt, and the yaw stabiliser built from whatever was read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/memory_movie.h"
#include "mp4/container.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/yaw_stabilizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryMovie::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryMovie& movie = MemoryMovie::instance();
  if (!movie.assign(data, size)) return 0;
  MP4::Container container;
  if (!container.attach(movie.path())) return 0;

  using Stream = AccelSensorStreamEmbed;
  std::vector<Stream::Gyro> gyro;
  std::vector<Stream::Ecompass> compass;
  std::vector<Stream::TopBottomCorrection> gravity;
  std::vector<unsigned long long> times;
  unsigned short rate = 0;
  Stream::loadM29_RDTB(container, gyro, rate);
  Stream::loadM29_RDTC(container, compass, rate);
  Stream::loadM29_RDTD(container, gravity, rate);
  Stream::loadM30_RDTG(container, times, rate);
  Stream::loadM30_RDTD_with_RDTG(container, gravity, rate);

  // The filter is slow on long streams; run it only on short inputs so each run stays quick.
  const bool filter = size < 4096 && (size % 2) == 1;
  GLTK::Matrix3x3 M;
  float sum = 0;
  for (int generation = 0; generation < 2; ++generation) {
    Stream stream;
    if (generation == 0) {
      stream.load(container, filter);
    } else {
      stream.loadM29(container, (size % 3) == 0 ? 15 : 30);
    }
    for (int frame : {-1, 0, 1, 7, 1 << 30}) {
      for (int mode : {-4, -3, -2, -1, 0, 3}) {
        stream.acquire_tiltMatrix(frame, mode, 2, M);
        sum += M.at(1, 1);
        stream.acquire_tiltMatrix_equi2equi(frame, mode, 1, M);
        sum += M.at(0, 0);
      }
      sum += static_cast<float>(stream.compass_with_oversample_ratio(frame));
    }
  }

  for (auto mode : {VideoStabilizationMode::FOLLOW, VideoStabilizationMode::LOCK_DIR}) {
    YawStabilizer yaw;
    yaw.init(container, mode, (size % 3) == 0 ? 15 : 30, (size % 5) == 0);
    for (int frame : {-3, 0, 10, 1 << 30}) sum += yaw.acquire_yaw(frame);
  }
  if (!gyro.empty() && !gravity.empty()) {
    YawStabilizer probeStyle;
    probeStyle.generate_by_rdtd(gyro, rate, gravity, false, false, 6, false);
    sum += probeStyle.acquire_yaw(5);
  }
  return sum == 12345.678f ? 1 : 0;
}
