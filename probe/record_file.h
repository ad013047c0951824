// The sensor records of a movie as a JSON file: an array of {"x","y","z"[,"yaw"],"timestamp"} objects,
// one per record, for the viewer's own stabilisation.
#pragma once

#include <string>
#include <vector>

#include "orientation/accel_sensor_stream_embed.h"

namespace RecordFile {

// Writes the array to `path` (created or truncated); false when the file cannot be written. With
// `yaw`, each record takes the next value of the list while values remain.
bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::TopBottomCorrection>& records,
              const std::vector<float>* yaw);
bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::Gyro>& records);
bool dumpXYZT(const std::wstring& path, const std::vector<AccelSensorStreamEmbed::Ecompass>& records);

}  // namespace RecordFile
