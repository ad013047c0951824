// The orientation sensor boxes a camera writes next to its movie, made from the motion camsynth
// rendered, so that the stitcher's levelling and yaw stabilisation can be checked against known truth.
//
// Sensor axes follow lens A, the lens the stitcher centres its picture on (calibration_tables.h): x to
// lens A's right, y along its optical axis, z the camera's top (camera_model.h's body axes turned a
// quarter turn about the top). With these axes the stitcher's tilt maths levels the picture. The older
// models (up to Wren) write one "RDT5" box: a 48-byte calibration header and 12-byte accelerometer
// records, two per frame. The newer ones (Kite, Ibis) write the gyroscope ("RDTB", 200 Hz), e-compass
// ("RDTC", 30 Hz), gravity ("RDTD", 30 Hz, pointing up: a level camera records (0, 0, +g)) and frame
// times ("RDTG": every frame above 29 fps, twice per frame below), in either byte order. Gravity,
// e-compass and frame times share one rate: the readers pair them by position and index the yaw list
// by the gravity rate.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/camera_model.h"
#include "tools/camsynth/geometry.h"

namespace camsynth {

enum class SensorByteOrder { Little, Big };

using AttitudeAt = std::function<Attitude(double seconds)>;

// The recording's timing: how long, and at which frame rate the frames (and RDTG) run.
struct SensorTiming {
  double seconds = 2.0;
  double framesPerSecond = 30.0;
  int64_t frames = 60;
};

inline constexpr int kGyroRate = 200;
inline constexpr int kGravityRate = 30;
inline constexpr int kCompassRate = 30;
inline constexpr int16_t kGravityCounts = 8192;      // one g in the newer cameras' gravity stream
inline constexpr int16_t kAccelCounts = 4096;        // one g in the older cameras' accelerometer
inline constexpr uint64_t kBootNanoseconds = 5000000000ull;  // the sensor clock at the first frame

// Angular rate of the camera body in its own axes, radians per second.
Vec3 bodyAngularRate(const AttitudeAt& attitude, double seconds);
// The direction "up" seen from the camera body.
Vec3 bodyUp(const Attitude& attitude);

// A body-frame vector in the sensor's axes.
Vec3 sensorAxes(Vec3 body, bool lensAIsFront);

UdtaBox rdt5Box(const AttitudeAt& attitude, const SensorTiming& timing, bool lensAIsFront = false);
std::vector<UdtaBox> newerSensorBoxes(const AttitudeAt& attitude, const SensorTiming& timing, SensorByteOrder order,
                                      bool lensAIsFront = false);

// The boxes a camera of this model writes: RDT5 below the Kite generation (and for unknown models),
// the four newer boxes from Kite on.
std::vector<UdtaBox> sensorBoxesForModel(const std::string& model, const AttitudeAt& attitude,
                                         const SensorTiming& timing, SensorByteOrder order, bool lensAIsFront);

}  // namespace camsynth
