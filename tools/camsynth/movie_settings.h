// Everything that decides a camsynth movie. The same settings always give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/camsynth/camera_motion.h"
#include "tools/camsynth/maker_note.h"
#include "tools/camsynth/seam_strips.h"
#include "tools/camsynth/sensor_streams.h"

namespace camsynth {

enum class VideoCodec { H264, HEVC };

// The matrix the pictures' YCbCr is made with, and what the stream says about it (matrix, primaries and
// transfer all BT.709, or all BT.601 as SD video tags them).
enum class ColourMatrix { BT709, BT601 };

struct FrameRate {
  int numerator = 30;
  int denominator = 1;
  double value() const { return static_cast<double>(numerator) / denominator; }
};

// Which rotation the --expect picture is rendered with. Camera and Level are centred on lens A, as
// the stitcher's output is (half a turn about the camera's top when lens A is the back lens).
enum class ExpectView {
  Camera,  // the first frame stitched in the camera's own frame (no levelling): what a perfect stitch
           // of the recorded lenses shows
  Level,   // the first frame levelled: zenith up, the camera's heading kept (roll and pitch undone)
  World,   // the world itself, longitude 0 in the middle
};

struct MovieSettings {
  std::string output;
  int height = 960;                 // width is 2 × height
  FrameRate frameRate;
  double seconds = 2.0;
  VideoCodec codec = VideoCodec::H264;
  uint64_t bitRate = 8000000;
  int keyFrameInterval = 15;
  int audioChannels = 2;            // 0: no audio track
  int audioSampleRate = 48000;
  CameraMotion motion;
  double fovDegrees = 200.0;
  std::optional<std::string> modelBox = std::string("KESTO OMNIRA Kite");  // "@mod"; none: no box
  std::optional<MakerNoteForm> makerNoteForm = MakerNoteForm::Tiff;         // "RMKN"; none: no box
  MakerNoteFields makerNote;        // zenith and compass are filled from the motion unless overridden
  bool zenithFromMotion = true;
  bool compassFromMotion = true;
  bool sensorStreams = true;       // RDT5, or RDTB/RDTC/RDTD/RDTG, describing the motion
  SensorByteOrder sensorOrder = SensorByteOrder::Little;  // of the newer boxes
  bool stitchingGeometry = false;   // add a valid stitching geometry that matches the lens circles
  int calibrationTables = 1;        // RDT1/RDT2 of the lenses: 0 none, 1, or 2 (the older tables' second variant)
  std::optional<ParallaxProfile> parallax;  // near objects at the seam, seen displaced by the back lens
  std::string expectPath;           // empty: no expected picture
  ExpectView expectView = ExpectView::Camera;
  std::string h264Profile = "baseline";  // the libx264 profile of H.264 movies
  ColourMatrix colour = ColourMatrix::BT709;
  std::optional<std::string> xyzText;    // "@xyz": the position text exactly; none: no box
  bool xmp = false;                      // top-level XMP packet with the recorded compass as direction
  std::string xmpStabilization = "yaw:disabled,image:disabled";  // its stabilisation line ("": none)
  bool spherical = false;                // spherical-video description in the video track
  bool spatialAudio = false;             // spatial-audio box (RADT, RATR) and its RDT9 pointer
  // One 500 Hz source at this direction (degrees; azimuth counter-clockwise from the front, elevation
  // up) in the spatial audio, as first-order AmbiX (ACN W, Y, Z, X, SN3D); unset: a tone per channel.
  std::optional<double> spatialAzimuth;
  double spatialElevation = 0;
  uint32_t thumbnailBytes = 0;           // RTHU thumbnail box of this payload size; 0: none
  unsigned threads = 0;             // 0: all hardware threads (the result does not depend on it)
  uint32_t seed = 1;

  int width() const { return 2 * height; }
  int64_t frameCount() const;
  // Time of frame `index` in seconds.
  double frameSeconds(int64_t index) const { return static_cast<double>(index) * frameRate.denominator / frameRate.numerator; }
};

// The stitching geometry that describes camsynth's lens circles for a movie of this height, in the
// form the camera records it (sensor circle of 2976 pixels scaled to the movie).
StitchingGeometry stitchingGeometryFor(int height);

// The maker-note fields a settings writes (motion-derived zenith and compass filled in, model kept in
// step with the model box).
MakerNoteFields makerNoteFieldsFor(const MovieSettings& settings);

}  // namespace camsynth
