#include "stitcher/driver/metadata_finish.h"

#include "meta/meta_builder.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/axis_tilt_stream.h"
#include "stitcher/driver/option.h"
#include "stitcher/engine/pixel_path.h"
#include "stitcher/engine/thumbnailer.h"

bool finishMetadata(const Option& option, const std::wstring& movie, const AccelSensorStreamEmbed& sensors,
                    unsigned framesWritten, bool ambisonicTrack) {
  MetaBuilder builder("Panofuse.osx", "2.8.2.2019.07.18", true);
  // The thumbnail is the finished movie's own first frame, decoded where the media code lives.
  builder.thumbnailMaker = [](const std::wstring& finished, ByteArray& jpeg, int width, size_t targetSize) {
    return Thumbnailer(finished).saveFrame(jpeg, width, targetSize);
  };
  // Always the source's metadata, even when "-meta:" named another movie for the sensor data.
  const VideoStabilizationMode stabilization = option.stabilization;
  builder.readMeta(option.source, true, stabilization);
  builder.sphericalV2 = option.sphericalV2;
  builder.ambisonicTrack = ambisonicTrack;

  AxisTiltStream axis;
  axis.attach(sensors, framesWritten, option.tiltSmoothing, option.tiltFrame);
  builder.attach(axis, static_cast<ExifParser::VIDEO_STABILIZATION>(stabilization.exif));
  return builder.updateMeta(movie, nullptr, Utility::isSupporFullRangePixelFormat());
}
