// The stitching engine: turns one dual-fisheye frame (both lenses side by side) into one
// equirectangular frame on the GPU. Every frame, the sphere rotation that levels the horizon and
// applies the yaw and image stabilisation, the seam warp from the measured gaps and both lenses'
// calibration are folded into one mesh per lens over the output (built on the CPU, a few thousand
// vertices), and each plane of the output is drawn straight from the same plane of the source: lens A
// opaque, lens B blended across the seam band. The run that feeds frames through it is process().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "gltk/drawable.h"
#include "gltk/frame_buffer.h"
#include "gltk/program.h"
#include "gltk/tcp_socket.h"
#include "gltk/texture.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/yaw_stabilizer.h"
#include "stitcher/analysis/gap_processor_async.h"
#include "stitcher/analysis/video_stabilisation.h"
#include "stitcher/engine/camera_afn_draw.h"
#include "stitcher/engine/seam_table.h"
#include "stitcher/engine/sphere_mesh.h"
#include "stitcher/engine/sphere_mesh_draw.h"

class AudioFilter;
class Option;
namespace MP4 {
class Container;
}

class Panofuse {
public:
  // Values of the status word; a failed run's status becomes the exit code.
  enum Status : int32_t {
    kStatusDone = 0,
    kStatusFailed = 1,
    kStatusNoFloatTexture = 2,
    kStatusTableUnreadable = 4,
    kStatusTableMissing = 5,
    kStatusNotDualFisheye = 7,
  };

  // Image stabilisation works on 576 × 288 luminance images of the levelled frame.
  class ImageStabilizer {
  public:
    static constexpr int kWidth = 576;
    static constexpr int kHeight = 288;

    explicit ImageStabilizer(unsigned frameWidth);
    void init(const Option& option, GLTK::Texture& reduced);

    bool enabled = false;
    int frameRateClass = 30;
    float gain = 1.0f;
    cv::Mat images[2];
    VideoStabilisation stabilisation;
  };

  // `width` sizes the textures and the image stabiliser; `width2` the gap processor.
  Panofuse(unsigned width, unsigned width2);
  virtual ~Panofuse();
  Panofuse(const Panofuse&) = delete;
  Panofuse& operator=(const Panofuse&) = delete;

  // Prepares the engine for one dual-fisheye movie (maker note, tilt data, lens meshes, preview).
  bool init(const Option& option, AudioFilter& audioFilter);
  bool loadTiltStream(const MP4::Container& container, int index, bool accelerometerFilter);
  bool loadAfnTable(const MP4::Container& container, bool lensB, const Option& option);

  // Renders one frame from the source planes into the output planes.
  void processTexture(int frame, double time, double duration, bool dynamic);
  // Renders the levelled luma at 576 × 288 with `tilt`, measures the motion and turns `tilt` by the
  // correction.
  void execImageStabilizer(int frame, GLTK::Matrix3x3& tilt);
  // Sends a preview frame when one is due.
  void saveFrame(int frame, int interval);
  static void progress(int frame, double time, double duration);

  // Shares the main engine's lens meshes and counts frames in its counter (the seam pre-pass engine).
  void attach(Panofuse& main);
  // The seam strips of one frame into a gap job (seam pre-pass engine, its own thread).
  void preprocessTexture(int frame, double time, double duration, GapProcessorAsync::FrameInfo& job);

  // The whole stitching run; the number of frames written (0 on failure, `status` says why).
  unsigned process(const Option& option, AudioFilter& audioFilter);

  int32_t status = kStatusFailed;

  // Frames the main pass has finished (read by the seam pre-pass thread).
  int32_t finishedFrames() const { return counter_->load(std::memory_order_acquire); }
  void countFrame() { counter_->fetch_add(1, std::memory_order_acq_rel); }

  // The source planes (luma or the BGRA frame, and Cb, Cr) and the output planes, as the frame loader
  // fills and reads them.
  GLTK::Texture& sourceTexture() { return source_; }
  GLTK::Texture& sourceChromaTexture() { return sourceUV_; }
  GLTK::Texture& outputTexture() { return output_; }
  GLTK::Texture& outputChromaTexture() { return outputUV_; }
  GLTK::Texture& reducedTexture() { return reduced_; }
  GapProcessorAsync& gapProcessor() { return gapProcessor_; }
  const AccelSensorStreamEmbed& sensorStream() const { return sensor_; }
  const YawStabilizer& yawStabilizer() const { return yaw_; }
  const CameraAfnDraw& lensA() const { return lensA_; }
  const CameraAfnDraw& lensB() const { return lensB_; }
  // The rotation of the last rendered frame (tilt × yaw × image stabilisation).
  const GLTK::Matrix3x3& lastRotation() const { return lastRotation_; }
  bool previewOpen() const { return preview_.isOpen(); }

private:
  void buildPrograms();
  // Binds the frame buffer with `target` attached, sets the viewport and checks completeness.
  void bindTarget(GLTK::Texture& target, const wchar_t* label);
  // The two output meshes for the rotation `m` and the current seam warp, for a target `width` wide.
  void buildMeshes(const GLTK::Matrix3x3& m, int width);
  // Both lenses of the current meshes from `source` into `target`.
  void drawLenses(GLTK::Texture& target, const GLTK::Texture& source, const wchar_t* label);
  // Sizes the output planes (the chroma plane only for bi-planar output).
  void prepareOutput(int width, int height, bool biPlanar);
  // Reads `rows` rows of the red channel, starting at `firstRow`, of the bound target.
  static void readRed(int width, int firstRow, int rows, uint8_t* pixels);

  CameraAfnDraw lensA_;
  CameraAfnDraw lensB_;
  std::atomic<int32_t> ownCounter_{0};
  std::atomic<int32_t>* counter_ = &ownCounter_;
  AccelSensorStreamEmbed sensor_;
  YawStabilizer yaw_;
  ImageStabilizer imageStabilizer_;
  int32_t tiltSmoothing_ = 0;
  int32_t tiltFrame_ = -1;
  GLTK::FrameBuffer frameBuffer_;
  GLTK::Texture source_;
  GLTK::Texture sourceUV_;
  GLTK::Texture viewA_;  // the seam pre-pass's lens views (single channel), sized on first use
  GLTK::Texture viewB_;
  GLTK::Texture reduced_;
  GLTK::Texture output_;
  GLTK::Texture outputUV_;
  GLTK::Texture trigonometric_;
  GLTK::Texture previewTexture_;
  GLTK::Program simple_;
  GLTK::Program lens_;         // cells one lens covers alone
  GLTK::Program lensBlended_;  // lens B over lens A in the seam band
  GLTK::Program colour_;
  LensGrid gridA_;
  LensGrid gridB_;
  SeamTable seamTable_{};
  bool seamWarp_ = false;
  bool biPlanarOutput_ = false;
  SphereMeshes meshes_;
  SphereMeshDraw drawA_;
  SphereMeshDraw drawB_;
  GLTK::Drawable::Panel panel_;
  GLTK::TCPSocket preview_;
  GapProcessorAsync gapProcessor_;
  GLTK::Matrix3x3 lastRotation_;
  unsigned width_;
};
