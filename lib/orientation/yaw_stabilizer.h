// The heading correction of the newer cameras: one yaw angle per gravity sample, integrated from the
// gyroscope and levelled with the gravity vector. Follow mode high-passes the heading (shake removed,
// slow turns kept, corner 0.1 Hz); locked-direction mode holds the starting heading.
#pragma once

#include <cstdint>
#include <vector>

#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/video_stabilization_mode.h"

namespace MP4 {
class Container;
}

class YawStabilizer {
public:
  // The probe tool's fixed settings.
  struct Config {
    static constexpr double kCornerHz = 0.1;
    static constexpr int kLookBack = 6;
  };

  YawStabilizer() = default;
  virtual ~YawStabilizer() = default;

  // Builds the yaw list from the movie's streams. False only when yaw stabilisation is wanted but the
  // gyroscope or gravity stream is missing.
  bool init(const MP4::Container& container, VideoStabilizationMode::MODE yaw, int frameRateClass, bool reversed);

  // Gravity samples taken at the frame timestamps: the gyroscope is integrated sample by sample and
  // each gravity sample is emitted once the gyroscope has reached its time.
  void generate(const std::vector<AccelSensorStreamEmbed::Gyro>& gyro, unsigned short rate,
                const std::vector<AccelSensorStreamEmbed::TopBottomCorrection>& gravity, bool lockDir, bool reversed);
  // Gravity samples at their own times, each advanced with the gyroscope sample `lookBack` steps before
  // the one reaching its time. `levelledStart` starts the reference vector levelled by the first
  // gravity sample (the stitcher); the probe tool starts it unlevelled.
  void generate_by_rdtd(const std::vector<AccelSensorStreamEmbed::Gyro>& gyro, unsigned short rate,
                        const std::vector<AccelSensorStreamEmbed::TopBottomCorrection>& gravity, bool lockDir,
                        bool reversed, int lookBack, bool levelledStart = true);

  // The angle (radians) for a video frame; 0 when there is no list.
  float acquire_yaw(int frame) const;

  const std::vector<float>& angles() const { return angles_; }
  unsigned short rate = 30;  // sampling rate of the gravity stream
  float fps = 30;            // frame-rate class of the movie

private:
  std::vector<float> angles_;
};
