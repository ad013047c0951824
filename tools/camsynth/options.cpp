// Option parsing for camsynth. Every value is checked in full: "12abc" is an error, not 12.
#include "tools/camsynth/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tools/camsynth/camera_boxes.h"

namespace camsynth {
namespace {

// Turns the argument list into a filled settings record in one left-to-right pass. Each argument
// is compared as exact text; an option that takes a value pulls it from the argument after it, and
// the small number, size and model parsers convert or refuse it. Results go straight into the
// settings, except the motion and model choices, which wait in locals until the loop is done so
// that their options may come in any order. The first problem ends the pass with a message and
// false, possibly leaving the settings partly changed. The help text is a separate literal that
// parsing does not read.
bool toDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end check refuses "5deg", errno refuses "1e999", and isfinite is needed because strtod
  // reads "inf" and "nan" without an error. The output has been written even when the answer is
  // false.
  return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// Base 10 only, so "0x10" stops at the x and is refused instead of being read as 16. Both bounds
// are inclusive. The value is overwritten even on failure and counts only after true.
bool toInt(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && value >= low && value <= high;
}

// Splits at the first 'x' and writes the height only when everything fits: "1920x960" gives 960,
// while "1920x960x2" fails because "960x2" has trailing text. A missing side becomes an empty
// substring, which toInt refuses.
bool parseSize(const std::string& text, int& height) {
  const auto x = text.find('x');
  long long w = 0, h = 0;
  if (x == std::string::npos || !toInt(text.substr(0, x), 32, 16384, w) || !toInt(text.substr(x + 1), 16, 8192, h))
    return false;
  // Only the height is stored, since the width is always twice that. "1002x501" has the right
  // shape but still fails on its odd height.
  if (w != 2 * h || h % 2 != 0) return false;
  height = static_cast<int>(h);
  return true;
}

// Text that is not a short name is kept as it stands, and the lookup is case-sensitive, so "Kite"
// is used literally. Only empty text fails, and it leaves the model unchanged.
bool parseModel(const std::string& text, std::string& model) {
  // The short names are tied to positions in kModelNames, so reordering that array changes what
  // they select. parseCommandLine takes its default from index 3, the entry of "kite".
  static const std::map<std::string, std::string> shortNames = {
      {"tern", kModelNames[0]}, {"lark", kModelNames[1]}, {"wren", kModelNames[2]},
      {"kite", kModelNames[3]}, {"ibis", kModelNames[4]}, {"unknown", kUnknownModel}};
  if (const auto it = shortNames.find(text); it != shortNames.end()) model = it->second;
  else if (!text.empty()) model = text;
  else return false;
  return true;
}

}  // namespace

// The literal has static storage, so the caller has nothing to free. Names and defaults are
// written out by hand here, so a change to a branch in parseCommandLine or to an initial setting
// has to be repeated in this text.
const char* usageText() {
  return R"(Usage: camsynth [options] OUTPUT.mp4
Writes a synthetic dual-fisheye camera movie (and optionally the picture a perfect stitch of its
first frame gives). The same options always give the same bytes.

Video
  --size WxH              frame size, W = 2 x H, H even (default 1920x960)
  --fps 30|29.97|15       frame rate (default 30)
  --duration SECONDS      length (default 2)
  --codec h264|hevc       video codec (default h264)
  --bitrate BITS          average video bit rate (default 8000000)
  --keyframes N           key-frame interval in frames (default 15)
  --profile baseline|main|high   H.264 profile (default baseline)
  --colour bt709|bt601    YCbCr matrix of the pictures, and the colour description the stream
                          carries (default bt709)
  --fov DEGREES           field of view of each lens, above 180 (default 200)
Audio
  --audio none|mono|stereo  tone bursts over noise, AAC (default stereo)
  --sample-rate HZ        (default 48000)
Motion (presets, then adjustments; angles in degrees)
  --motion level|tilt|wobble|yaw   level; tilt = roll 10, pitch 5; wobble = 8 degrees at 0.25 Hz;
                          yaw = turning 30 degrees per second (default level)
  --roll A  --pitch A     constant tilt
  --wobble A  --wobble-hz F   roll/pitch wobble amplitude and frequency
  --yaw A  --yaw-rate R   heading at the start, turning rate per second
  --shake A               quick hand-held shake about all three axes, roughly this peak
Camera boxes in moov.udta
  --model NAME            tern|lark|wren|kite|ibis|unknown or any text (default kite)
  --no-model-box          leave out the @mod box
  --maker-note tiff|bare|none   RMKN form (default tiff)
  --projection-type N     (default 2, dual-fisheye)
  --zenith ROLL,PITCH     recorded zenith (default: the first frame's tilt)
  --compass A             recorded compass (default: the first frame's heading)
  --top-bottom N          top/bottom correction type, -1 leaves it out (default 1)
  --stabilization N       video stabilization value, -1 leaves it out (default 0)
  --quality N             video quality value (default 0)
  --stitching             add a valid stitching geometry matching the lens circles
  --tables v1|v2|none     lens calibration tables RDT1/RDT2 (v2: the second variant of tern's; default v1)
  --sensors little|big|none   sensor boxes of the motion (RDT5 up to wren, RDTB/C/D/G from kite on,
                          in that byte order; default little)
  --xyz TEXT              add an @xyz box with this ISO 6709 position text, e.g. +35.5000+139.2500+012.300/
  --spatial-audio         add the spatial-audio box (4-channel PCM in RADT, its track in RATR) and RDT9
  --spatial-source AZ EL  the spatial audio is one 500 Hz source at azimuth AZ, elevation EL degrees
                          (first-order ambisonics, ACN order, SN3D); implies --spatial-audio
  --thumbnail BYTES       add an RTHU thumbnail box of this payload size (a placeholder picture)
Other boxes
  --xmp                   add a top-level XMP packet with the recorded compass as GPS direction
  --xmp-stabilization TEXT   its stabilization line (default yaw:disabled,image:disabled; "" for none)
  --spherical             add a spherical-video (equirectangular) description to the video track
Ground truth
  --expect PATH           also write the equirectangular picture of the first frame (PNG), centred on lens A
  --expect-view camera|level|world   camera frame (default), levelled, or the world itself
Other
  --seed N                scene texture and noise seed (default 1)
  --threads N             rendering threads (default: all; the output does not depend on it)
  --quiet                 no progress line
  --version               print the version and exit
  --help, -h              this text
)";
}

// Expects the arguments without the program name, which would be taken for the output file. Only
// the options given change the settings, so the defaults must already be in place. If a value
// option is repeated, its last value counts. True can come with an empty output name, which lets
// --help stand alone, so the caller has to check for it.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  MovieSettings& s = line.settings;
  std::string motionName = "level";
  // The flag tells an explicit zero from an absent option: "--motion tilt --roll 0" must replace
  // the preset's roll of 10 with 0.
  struct Adjust {
    bool set = false;
    double value = 0;
  } roll, pitch, wobble, wobbleHz, yaw, yawRate, shake;
  std::string model = kModelNames[3];

  for (size_t i = 0; i < args.size(); ++i) {
    // This reference stays on the option's name while value() moves the index on, so error
    // messages name the option and not its value.
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like. That makes "--pitch -5" work, and also means
    // "--audio --quiet" reads "--quiet" as the audio value. Advancing the index keeps the loop
    // from treating the value as an argument of its own.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto number = [&](double& out) {
      std::string v;
      if (!value(v)) return false;
      if (!toDouble(v, out)) {
        error = "option " + a + ": not a number: " + v;
        return false;
      }
      return true;
    };
    auto integer = [&](long long low, long long high, long long& out) {
      std::string v;
      if (!value(v)) return false;
      if (!toInt(v, low, high, out)) {
        error = "option " + a + ": not an integer in " + std::to_string(low) + " … " + std::to_string(high) + ": " + v;
        return false;
      }
      return true;
    };
    // Setting the flag before the number is parsed does no harm, because a bad number ends the
    // whole parse.
    auto adjust = [&](Adjust& out) {
      out.set = true;
      return number(out.value);
    };
    std::string v;
    long long n = 0;
    // Only a flag is set and the loop goes on, so a bad argument further along still makes the
    // call fail.
    if (a == "--help" || a == "-h") {
      line.help = true;
    } else if (a == "--version") {
      line.version = true;
    } else if (a == "--quiet") {
      line.quiet = true;
    } else if (a == "--size") {
      if (!value(v)) return false;
      if (!parseSize(v, s.height)) {
        error = "option --size: expected WxH with W = 2 x H and H even: " + v;
        return false;
      }
    } else if (a == "--fps") {
      if (!value(v)) return false;
      // The text is compared, not the number, so "30.0" is refused. The middle rate is kept as the
      // fraction 30000/1001, about 29.97003, which avoids rounding it to two decimals.
      if (v == "30") s.frameRate = {30, 1};
      else if (v == "29.97") s.frameRate = {30000, 1001};
      else if (v == "15") s.frameRate = {15, 1};
      else {
        error = "option --fps: expected 30, 29.97 or 15: " + v;
        return false;
      }
    } else if (a == "--duration") {
      if (!number(s.seconds)) return false;
    } else if (a == "--codec") {
      if (!value(v)) return false;
      if (v == "h264") s.codec = VideoCodec::H264;
      else if (v == "hevc") s.codec = VideoCodec::HEVC;
      else {
        error = "option --codec: expected h264 or hevc: " + v;
        return false;
      }
    } else if (a == "--bitrate") {
      if (!integer(10000, 1000000000, n)) return false;
      s.bitRate = static_cast<uint64_t>(n);
    } else if (a == "--keyframes") {
      if (!integer(1, 10000, n)) return false;
      s.keyFrameInterval = static_cast<int>(n);
    } else if (a == "--profile") {
      if (!value(v)) return false;
      if (v != "baseline" && v != "main" && v != "high") {
        error = "option --profile: expected baseline, main or high: " + v;
        return false;
      }
      s.h264Profile = v;
    } else if (a == "--colour") {
      if (!value(v)) return false;
      if (v != "bt709" && v != "bt601") {
        error = "option --colour: expected bt709 or bt601: " + v;
        return false;
      }
      s.colour = v == "bt601" ? ColourMatrix::BT601 : ColourMatrix::BT709;
    } else if (a == "--xyz") {
      if (!value(v)) return false;
      s.xyzText = v;
    } else if (a == "--spatial-audio") {
      s.spatialAudio = true;
    } else if (a == "--spatial-source") {
      double azimuth = 0;
      // Consumes two arguments, azimuth first. The azimuth waits in a local, so it is stored only
      // once both numbers have parsed.
      if (!number(azimuth) || !number(s.spatialElevation)) return false;
      s.spatialAzimuth = azimuth;
      s.spatialAudio = true;
    } else if (a == "--thumbnail") {
      // The upper bound is 16 × 1048576 = 16777216 bytes, or 16 MiB. Zero is refused.
      if (!integer(1, 16 << 20, n)) return false;
      s.thumbnailBytes = static_cast<uint32_t>(n);
    } else if (a == "--xmp") {
      s.xmp = true;
    } else if (a == "--xmp-stabilization") {
      if (!value(s.xmpStabilization)) return false;
    } else if (a == "--spherical") {
      s.spherical = true;
    } else if (a == "--fov") {
      if (!number(s.fovDegrees)) return false;
    } else if (a == "--audio") {
      if (!value(v)) return false;
      if (v == "none") s.audioChannels = 0;
      else if (v == "mono") s.audioChannels = 1;
      else if (v == "stereo") s.audioChannels = 2;
      else {
        error = "option --audio: expected none, mono or stereo: " + v;
        return false;
      }
    } else if (a == "--sample-rate") {
      if (!integer(8000, 96000, n)) return false;
      s.audioSampleRate = static_cast<int>(n);
    } else if (a == "--motion") {
      if (!value(motionName)) return false;
      // The probe is thrown away; it only checks the name so that a bad one is reported at once.
      // The preset itself is applied after the loop.
      CameraMotion probe;
      if (!CameraMotion::preset(motionName, probe)) {
        error = "option --motion: expected level, tilt, wobble or yaw: " + motionName;
        return false;
      }
    } else if (a == "--roll") {
      if (!adjust(roll)) return false;
    } else if (a == "--pitch") {
      if (!adjust(pitch)) return false;
    } else if (a == "--wobble") {
      if (!adjust(wobble)) return false;
    } else if (a == "--wobble-hz") {
      if (!adjust(wobbleHz)) return false;
    } else if (a == "--yaw") {
      if (!adjust(yaw)) return false;
    } else if (a == "--yaw-rate") {
      if (!adjust(yawRate)) return false;
    } else if (a == "--shake") {
      if (!adjust(shake)) return false;
    } else if (a == "--model") {
      if (!value(v)) return false;
      if (!parseModel(v, model)) {
        error = "option --model: empty model";
        return false;
      }
    } else if (a == "--sensors") {
      if (!value(v)) return false;
      if (v == "none") {
        // The byte order keeps its earlier value here, as "none" only switches the streams off.
        s.sensorStreams = false;
      } else if (v == "little" || v == "big") {
        s.sensorStreams = true;
        s.sensorOrder = v == "big" ? SensorByteOrder::Big : SensorByteOrder::Little;
      } else {
        error = "option --sensors: little, big or none";
        return false;
      }
    } else if (a == "--tables") {
      if (!value(v)) return false;
      if (v == "none" || v == "v1" || v == "v2") {
        s.calibrationTables = v == "none" ? 0 : (v == "v1" ? 1 : 2);
      } else {
        error = "option --tables: v1, v2 or none";
        return false;
      }
    } else if (a == "--no-model-box") {
      // Emptying the optional is what records that the box is unwanted. The assignment after the
      // loop tests it, so a --model before or after this option does not bring the box back.
      s.modelBox.reset();
    } else if (a == "--maker-note") {
      if (!value(v)) return false;
      if (v == "tiff") s.makerNoteForm = MakerNoteForm::Tiff;
      else if (v == "bare") s.makerNoteForm = MakerNoteForm::Bare;
      else if (v == "none") s.makerNoteForm.reset();
      else {
        error = "option --maker-note: expected tiff, bare or none: " + v;
        return false;
      }
    } else if (a == "--projection-type") {
      if (!integer(0, 65535, n)) return false;
      s.makerNote.projectionType = static_cast<int>(n);
    } else if (a == "--zenith") {
      if (!value(v)) return false;
      const auto comma = v.find(',');
      // "3.5,-2" gives roll 3.5 and pitch -2. The split is at the first comma, so "1,2,3" fails
      // because "2,3" is not a single number.
      if (comma == std::string::npos || !toDouble(v.substr(0, comma), s.makerNote.zenithRoll) ||
          !toDouble(v.substr(comma + 1), s.makerNote.zenithPitch)) {
        error = "option --zenith: expected ROLL,PITCH: " + v;
        return false;
      }
      // The flag marks the zenith as given, not its value, so an explicit "0,0" differs from
      // leaving the option out.
      s.zenithFromMotion = false;
    } else if (a == "--compass") {
      if (!number(s.makerNote.compass)) return false;
      s.compassFromMotion = false;
    } else if (a == "--top-bottom") {
      // The range starts at -1 because the help text gives that value the meaning of leaving the
      // entry out.
      if (!integer(-1, 65535, n)) return false;
      s.makerNote.topBottomCorrection = static_cast<int>(n);
    } else if (a == "--stabilization") {
      if (!integer(-1, 65535, n)) return false;
      s.makerNote.stabilization = static_cast<int>(n);
    } else if (a == "--quality") {
      if (!integer(0, 65535, n)) return false;
      s.makerNote.quality = static_cast<int>(n);
    } else if (a == "--stitching") {
      s.stitchingGeometry = true;
    } else if (a == "--expect") {
      if (!value(s.expectPath)) return false;
    } else if (a == "--expect-view") {
      if (!value(v)) return false;
      if (v == "camera") s.expectView = ExpectView::Camera;
      else if (v == "level") s.expectView = ExpectView::Level;
      else if (v == "world") s.expectView = ExpectView::World;
      else {
        error = "option --expect-view: expected camera, level or world: " + v;
        return false;
      }
    } else if (a == "--seed") {
      // The bounds are the full range of uint32_t, so the cast loses nothing.
      if (!integer(0, 4294967295LL, n)) return false;
      s.seed = static_cast<uint32_t>(n);
    } else if (a == "--threads") {
      if (!integer(1, 256, n)) return false;
      s.threads = static_cast<unsigned>(n);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      error = "unknown option " + a;
      return false;
    } else if (s.output.empty()) {
      s.output = a;
    } else {
      error = "more than one output file: " + s.output + ", " + a;
      return false;
    }
  }

  // The result can be ignored, as the name is either the default or one the probe accepted. The
  // preset has to come before the adjustments, which replace single fields: tilt with --roll 3
  // ends with roll 3 and keeps its pitch of 5.
  CameraMotion::preset(motionName, s.motion);
  if (roll.set) s.motion.roll = roll.value;
  if (pitch.set) s.motion.pitch = pitch.value;
  if (wobble.set) s.motion.wobbleDegrees = wobble.value;
  if (wobbleHz.set) s.motion.wobbleHz = wobbleHz.value;
  if (yaw.set) s.motion.yawStart = yaw.value;
  if (yawRate.set) s.motion.yawPerSecond = yawRate.value;
  if (shake.set) s.motion.shakeDegrees = shake.value;
  // The box gets the name only if it was not removed, while the maker note gets it in either case.
  if (s.modelBox) s.modelBox = model;
  s.makerNote.model = model;
  return true;
}

}  // namespace camsynth
