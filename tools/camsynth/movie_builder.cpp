// Movie assembly: scene and lens tables once, then per frame a rotation, a render and an encode.
#include "tools/camsynth/movie_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "media/pixel_buffer.h"
#include "media/sample_buffer.h"
#include "media/video_writer.h"
#include "tools/camsynth/movie_extras.h"
#include "tools/camsynth/audio_synth.h"
#include "tools/camsynth/calibration_tables.h"
#include "tools/camsynth/fisheye_lens.h"
#include "tools/camsynth/frame_renderer.h"
#include "tools/camsynth/parallel.h"
#include "tools/camsynth/png_file.h"
#include "tools/camsynth/seam_parallax.h"
#include "tools/camsynth/udta_append.h"
#include "tools/camsynth/world_texture.h"

namespace camsynth {
namespace {

// About one texel per frame pixel near the lens centres (a 200° circle of H pixels spreads ~0.9 H
// pixels over 180°, a cube face spans 90°), which keeps the texture small enough for the caches.
int cubeFaceSizeFor(int height) { return std::clamp(static_cast<int>(std::lround(height * 0.45)), 64, 1536); }

unsigned threadsOf(const MovieSettings& settings) { return settings.threads ? settings.threads : defaultThreads(); }

// Full-range 4:2:0 in the chosen matrix, chroma from the mean of each 2 × 2 block; into NV12 or planar
// buffers. Fixed point with 16 fraction bits (each row of weights sums to 65536, or to 0 for chroma), which
// keeps this pass well below the cost of rendering the frame.
struct YuvWeights {
  int yR, yG, yB, cbR, cbG, cbB, crR, crG, crB;
};
constexpr YuvWeights kBT709Weights{13933, 46871, 4732, -7510, -25258, 32768, 32768, -29763, -3005};
constexpr YuvWeights kBT601Weights{19595, 38470, 7471, -11058, -21710, 32768, 32768, -27439, -5329};

void copyToYuv(const RgbImage& rgb, PixelBuffer& out, ColourMatrix matrix, unsigned threads) {
  const YuvWeights& w = matrix == ColourMatrix::BT601 ? kBT601Weights : kBT709Weights;
  const int kYR = w.yR, kYG = w.yG, kYB = w.yB;
  const int kCbR = w.cbR, kCbG = w.cbG, kCbB = w.cbB;
  const int kCrR = w.crR, kCrG = w.crG, kCrB = w.crB;
  auto clampByte = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  const bool biPlanar = out.planeCount() == 2;
  parallelRows(rgb.height / 2, threads, [&](int begin, int end) {
    for (int pair = begin; pair < end; ++pair) {
      for (int dy = 0; dy < 2; ++dy) {
        const int row = 2 * pair + dy;
        const uint8_t* s = rgb.at(0, row);
        uint8_t* y = out.baseAddressOfPlane(0) + out.bytesPerRowOfPlane(0) * static_cast<size_t>(row);
        for (int x = 0; x < rgb.width; ++x, s += 3) y[x] = static_cast<uint8_t>((kYR * s[0] + kYG * s[1] + kYB * s[2] + 32768) >> 16);
      }
      const uint8_t* a = rgb.at(0, 2 * pair);
      const uint8_t* b = rgb.at(0, 2 * pair + 1);
      uint8_t* cb = out.baseAddressOfPlane(1) + out.bytesPerRowOfPlane(1) * static_cast<size_t>(pair);
      uint8_t* cr = biPlanar ? cb + 1 : out.baseAddressOfPlane(2) + out.bytesPerRowOfPlane(2) * static_cast<size_t>(pair);
      const int step = biPlanar ? 2 : 1;
      for (int x = 0; x < rgb.width / 2; ++x, a += 6, b += 6) {
        const int r = a[0] + a[3] + b[0] + b[3], g = a[1] + a[4] + b[1] + b[4], bl = a[2] + a[5] + b[2] + b[5];
        // Sums of four pixels: 18 bits of shift instead of 16; 128 << 18 is the chroma offset.
        cb[step * x] = clampByte((kCbR * r + kCbG * g + kCbB * bl + (128 << 18) + (1 << 17)) >> 18);
        cr[step * x] = clampByte((kCrR * r + kCrG * g + kCrB * bl + (128 << 18) + (1 << 17)) >> 18);
      }
    }
  });
}

std::string modelOf(const MovieSettings& settings) {
  return settings.modelBox ? *settings.modelBox : (settings.makerNoteForm ? settings.makerNote.model : "");
}

// Lens A, the lens the stitcher centres its picture on, is the front lens for conversion types 1 and 2
// and the back lens (looking along −Xc) for types 3 … 8.
bool lensAIsFront(const MovieSettings& settings) {
  const auto geometry = settings.makerNoteForm ? makerNoteFieldsFor(settings).stitching : std::nullopt;
  const TableVariant variant = settings.calibrationTables == 2 ? TableVariant::Second : TableVariant::First;
  return calibrationTableType(modelOf(settings), settings.width(), variant, geometry) < 3;
}

// The expected picture is centred on lens A, as the stitcher's is: half a turn about the camera's top
// when lens A is the back lens.
Mat3 lensACentre(const MovieSettings& settings) {
  return lensAIsFront(settings) ? Mat3::identity() : Mat3::rotationZ(kPi);
}

Mat3 expectRotation(const MovieSettings& settings) {
  const Attitude first = settings.motion.at(0.0);
  switch (settings.expectView) {
    case ExpectView::Camera: return cameraToWorld(first) * lensACentre(settings);
    case ExpectView::Level: return cameraToWorld(Attitude{0, 0, first.yaw}) * lensACentre(settings);
    case ExpectView::World: break;
  }
  return Mat3::identity();
}

// Removes a half-written file unless released.
class TemporaryFile {
public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

private:
  std::string path_;
};

}  // namespace

int64_t MovieSettings::frameCount() const {
  return std::max<int64_t>(1, std::llround(seconds * frameRate.numerator / frameRate.denominator));
}

StitchingGeometry stitchingGeometryFor(int height) {
  StitchingGeometry g;
  g.convertVersion = 1;
  g.fishImgCenterX = g.fishImgCenterY = 1488;
  g.fishMovCenterX = g.fishMovCenterY = height / 2;
  g.samplingRate = height / 2976.0;
  return g;
}

MakerNoteFields makerNoteFieldsFor(const MovieSettings& settings) {
  MakerNoteFields f = settings.makerNote;
  const Attitude first = settings.motion.at(0.0);
  if (settings.zenithFromMotion) {
    f.zenithRoll = first.roll;
    f.zenithPitch = first.pitch;
  }
  if (settings.compassFromMotion) f.compass = first.yaw;
  if (settings.stitchingGeometry && !f.stitching) f.stitching = stitchingGeometryFor(settings.height);
  return f;
}

std::vector<UdtaBox> cameraBoxesFor(const MovieSettings& settings) {
  std::vector<UdtaBox> boxes;
  if (settings.modelBox) boxes.push_back(modelBox(*settings.modelBox));
  if (settings.makerNoteForm) boxes.push_back(makerNoteBox(makerNoteFieldsFor(settings), *settings.makerNoteForm));
  if (settings.sensorStreams) {
    const std::string model = settings.modelBox ? *settings.modelBox : settings.makerNote.model;
    const SensorTiming timing{static_cast<double>(settings.frameCount()) / settings.frameRate.value(), settings.frameRate.value(),
                              settings.frameCount()};
    for (UdtaBox& box : sensorBoxesForModel(model, [&settings](double t) { return settings.motion.at(t); }, timing,
                                            settings.sensorOrder, lensAIsFront(settings))) {
      boxes.push_back(std::move(box));
    }
  }
  if (settings.calibrationTables != 0) {
    const std::string model = settings.modelBox ? *settings.modelBox : (settings.makerNoteForm ? settings.makerNote.model : "");
    const auto geometry = settings.makerNoteForm ? makerNoteFieldsFor(settings).stitching : std::nullopt;
    const CalibrationTables tables =
        buildCalibrationTables(model, settings.height, settings.fovDegrees,
                               settings.calibrationTables == 2 ? TableVariant::Second : TableVariant::First, geometry);
    boxes.push_back(UdtaBox{UdtaBox::fourcc("RDT1"), tables.lensA});
    boxes.push_back(UdtaBox{UdtaBox::fourcc("RDT2"), tables.lensB});
  }
  // Location and spatial audio join here as their writers arrive.
  if (settings.xyzText) boxes.push_back(UdtaBox{UdtaBox::fourcc("@xyz"), {settings.xyzText->begin(), settings.xyzText->end()}});
  // The spatial-audio pointer: filled in once the box is placed (movie_extras).
  if (settings.spatialAudio) boxes.push_back(UdtaBox{UdtaBox::fourcc("RDT9"), std::vector<uint8_t>(16, 0)});
  // The camera's thumbnail is a JPEG; a start-of-image marker and a fixed filler stand in for it, since
  // the stitcher replaces it with its own.
  if (settings.thumbnailBytes > 0) {
    std::vector<uint8_t> thumbnail(settings.thumbnailBytes, 0x55);
    thumbnail[0] = 0xFF;
    if (thumbnail.size() > 1) thumbnail[1] = 0xD8;
    boxes.push_back(UdtaBox{UdtaBox::fourcc("RTHU"), std::move(thumbnail)});
  }
  return boxes;
}

bool validateSettings(const MovieSettings& s, std::string& error) {
  if (s.output.empty()) error = "no output file given";
  else if (s.height < 16 || s.height > 8192 || s.height % 2 != 0) error = "height must be even and in 16 … 8192";
  else if (s.frameRate.numerator <= 0 || s.frameRate.denominator <= 0) error = "bad frame rate";
  else if (!(s.seconds > 0) || s.seconds > 3600) error = "duration must be in (0, 3600] seconds";
  else if (s.audioChannels < 0 || s.audioChannels > 2) error = "audio must be none, mono or stereo";
  else if (s.audioSampleRate < 8000 || s.audioSampleRate > 96000) error = "audio sample rate must be in 8000 … 96000";
  else if (!(s.fovDegrees > 180.0) || s.fovDegrees >= 360.0) error = "field of view must be above 180 and below 360 degrees";
  else if (s.bitRate < 10000) error = "bit rate too small";
  else if (s.keyFrameInterval < 1) error = "key-frame interval must be at least 1";
  else return true;
  return false;
}

namespace {

bool writeExpected(const MovieSettings& settings, const WorldTexture& world, unsigned threads, std::string& error) {
  RgbImage picture;
  picture.resize(settings.width(), settings.height);
  renderEquirect(world, expectRotation(settings), picture, threads);
  return writePng(settings.expectPath, picture, error);
}

}  // namespace

bool writeExpectedPicture(const MovieSettings& settings, std::string& error) {
  const unsigned threads = threadsOf(settings);
  return writeExpected(settings, WorldTexture(WorldScene(settings.seed), cubeFaceSizeFor(settings.height), threads), threads, error);
}

bool buildMovie(const MovieSettings& settings, std::string& error, const std::function<void(int64_t, int64_t)>& progress) {
  if (!validateSettings(settings, error)) return false;
  const unsigned threads = threadsOf(settings);
  const WorldTexture world(WorldScene(settings.seed), cubeFaceSizeFor(settings.height), threads);
  const DualFisheye lenses(settings.height, settings.fovDegrees);
  const DirectionTable directions = buildDirectionTable(lenses, threads);

  TemporaryFile temporary(settings.output + ".camsynth-tmp");
  GLTKVideoWriter writer;
  const bool hevc = settings.codec == VideoCodec::HEVC;
  // Full range straight to the encoder: H.264 takes NV12 as is, HEVC wants planar.
  writer.setPixelFormatType(hevc ? PixelFormat::k420YpCbCr8PlanarFullRange : PixelFormat::k420YpCbCr8BiPlanarFullRange);
  writer.setMoovFirst(false);  // the camera's layout: media first, so the camera boxes can grow at the end
  writer.setVideoAverageBitRate(settings.bitRate);
  writer.setKeyFrameInterval(settings.keyFrameInterval);
  writer.setH264Profile(settings.h264Profile);
  writer.setColourDescription(settings.colour == ColourMatrix::BT601 ? ColourDescription::bt601()
                                                                      : ColourDescription::bt709());
  writer.setExpectedFrameRate(settings.frameRate.value());
  const bool hasAudio = settings.audioChannels > 0;
  if (hasAudio) {
    writer.setAudioSampleRate(static_cast<float>(settings.audioSampleRate));
    writer.setAudioNumberOfChannels(settings.audioChannels);
  }
  if (!writer.start(temporary.path(), MediaTime::zero(), MediaSize{double(settings.width()), double(settings.height)}, hasAudio,
                    hevc)) {
    error = "cannot start writing " + temporary.path();
    return false;
  }

  AudioSettings audio;
  audio.sampleRate = settings.audioSampleRate;
  audio.channels = std::max(1, settings.audioChannels);
  audio.seed = settings.seed;
  const int64_t frames = settings.frameCount();
  // Audio lasts as long as the video: samples up to the end of the last frame.
  const int64_t audioFrames = static_cast<int64_t>(frames) * settings.audioSampleRate * settings.frameRate.denominator /
                              settings.frameRate.numerator;
  const std::vector<int16_t> samples = hasAudio ? synthesizeAudio(audio, audioFrames) : std::vector<int16_t>{};
  int64_t audioWritten = 0;

  RgbImage rgb;
  rgb.resize(settings.width(), settings.height);
  std::optional<Mat3> rendered;  // the rotation `rgb` shows; a still camera renders once
  for (int64_t i = 0; i < frames; ++i) {
    const Mat3 rotation = cameraToWorld(settings.motion.at(settings.frameSeconds(i)));
    if (settings.parallax) {
      renderFisheyeFrame(directions, world, rotation, rgb, threads);
      applySeamParallax(lenses, world, rotation, settings.parallax->at(settings.frameSeconds(i), 2048), rgb, threads);
    } else if (!rendered || rendered->m != rotation.m) {
      renderFisheyeFrame(directions, world, rotation, rgb, threads);
      rendered = rotation;
    }
    PixelBufferRef buffer = writer.allcateRenderBuffer();
    if (!buffer) {
      error = "no render buffer from the movie writer";
      writer.stop();
      return false;
    }
    copyToYuv(rgb, *buffer, settings.colour, threads);
    const MediaTime time = MediaTime::make(i * settings.frameRate.denominator, settings.frameRate.numerator);
    if (!writer.processFrame(buffer, time)) {
      error = "encoding frame " + std::to_string(i) + " failed";
      writer.stop();
      return false;
    }
    if (hasAudio) {
      // Keep the sound up to the end of this frame, in pieces the size of an AAC frame.
      const int64_t until = (i + 1) * settings.audioSampleRate * settings.frameRate.denominator / settings.frameRate.numerator;
      while (audioWritten < std::min(until, audioFrames)) {
        const int64_t count = std::min<int64_t>(1024, std::min(until, audioFrames) - audioWritten);
        auto block = SampleBuffer::create(static_cast<size_t>(count), audio.channels, audio.sampleRate,
                                          MediaTime::make(audioWritten, audio.sampleRate));
        if (!block) {
          error = "cannot allocate an audio buffer";
          writer.stop();
          return false;
        }
        std::copy_n(&samples[static_cast<size_t>(audioWritten) * audio.channels], count * audio.channels, block->samples());
        if (!writer.processAudio(block)) {
          error = "encoding audio failed";
          writer.stop();
          return false;
        }
        audioWritten += count;
      }
    }
    if (progress) progress(i + 1, frames);
  }
  if (!writer.stop()) {
    error = "the movie writer could not complete " + temporary.path();
    return false;
  }
  if (!appendUdtaBoxes(temporary.path(), cameraBoxesFor(settings), error)) return false;
  if (!addMovieExtras(temporary.path(), settings, error)) return false;
  if (!settings.expectPath.empty() && !writeExpected(settings, world, threads, error)) return false;
  if (std::rename(temporary.path().c_str(), settings.output.c_str()) != 0) {
    error = "cannot rename " + temporary.path() + " to " + settings.output;
    return false;
  }
  temporary.release();
  return true;
}

}  // namespace camsynth
