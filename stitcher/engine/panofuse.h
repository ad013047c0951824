// The stitching engine: turns one dual-fisheye frame (both lenses side by side) into one
// equirectangular frame on the GPU. Every frame, the sphere rotation that levels the horizon and
// applies the yaw and image stabilisation, the seam warp from the measured gaps and both lenses'
// calibration are folded into one mesh per lens over the output (built on the CPU, a few thousand
// vertices), and each plane of the output is drawn straight from the same plane of the source: lens A
// opaque, lens B blended across the seam band. The run that feeds frames through it is StitchRun.
#pragma once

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
#include "stitcher/engine/frame_renderer.h"
#include "stitcher/engine/panofuse_inputs.h"
#include "stitcher/engine/seam_table.h"
#include "stitcher/engine/sphere_mesh.h"
#include "stitcher/engine/gl/sphere_mesh_draw.h"

class FrameLoader;
class MeshRaster;
struct RasterPlane;
namespace MP4 {
class Container;
}

class Panofuse : public FrameRenderer {
public:
  // Image stabilisation works on 576 × 288 luminance images of the levelled frame.
  class ImageStabilizer {
  public:
    static constexpr int kWidth = 576;
    static constexpr int kHeight = 288;

    explicit ImageStabilizer(unsigned frameWidth);
    // `reduced` (the GL copy it is drawn into, sized here) is null when the frames are drawn on the CPU.
    void init(const PanofuseInputs& inputs, GLTK::Texture* reduced);

    bool enabled = false;
    int frameRateClass = 30;
    float gain = 1.0f;
    cv::Mat images[2];
    VideoStabilisation stabilisation;
  };

  // `width` (the source's decoded width) sizes the textures and the image stabiliser. No GL object is
  // made before useGl.
  explicit Panofuse(unsigned width);
  ~Panofuse() override;
  Panofuse(const Panofuse&) = delete;
  Panofuse& operator=(const Panofuse&) = delete;

  bool init(const PanofuseInputs& inputs) override;
  void prepareOutput(int width, int height, bool biPlanar) override;
  bool renderFrame(int frame, double time, double duration, const PixelBuffer& source,
                   const GapProcessorAsync::GAP* gap, PixelBuffer& destination) override;
  ExitStatus status() const override { return status_; }
  size_t sensorSampleCount() const override { return sensor_.samples().size(); }

  // Prepares the re-projection of an equirectangular source instead (no lenses, no seam): its tilt and
  // yaw data, or nothing when the movie is this program's own output without them. From then on
  // renderFrame re-projects.
  bool init_equi2equi(const PanofuseInputs& inputs);
  // Renders one frame of an equirectangular source, turned by tilt × yaw × image stabilisation.
  void processTexture_equi2equi(int frame, double time, double duration);

  bool loadTiltStream(const MP4::Container& container, bool accelerometerFilter);
  bool loadAfnTable(const MP4::Container& container, bool lensB, const PanofuseInputs& inputs);

  // Renders one frame from the source planes into the output planes; `gap` bends the seam.
  void processTexture(int frame, double time, double duration, const GapProcessorAsync::GAP* gap);
  // Renders the levelled luma at 576 × 288 with `tilt` (on the CPU from `luma` when given, else on
  // the GPU from the source texture), measures the motion and turns `tilt` by the correction.
  void execImageStabilizer(int frame, GLTK::Matrix3x3& tilt, const RasterPlane* luma = nullptr);
  // Replaces a rotation that is not finite by the previous frame's (said once per run).
  void keepFiniteRotation(int frame, GLTK::Matrix3x3& m);
  // Sends a preview frame when one is due.
  void saveFrame(int frame, int interval);
  static void progress(int frame, double time, double duration);
  // Opens the movie the camera data is read from (the -meta: movie when one is given, else the source).
  static bool attachMetaSource(const PanofuseInputs& inputs, MP4::Container& container);

  // Shares the main renderer's lens meshes (the seam pre-pass's renderer).
  void attach(const Panofuse& main);
  // The seam strips of one frame into a gap job (seam pre-pass renderer, its own thread).
  void preprocessTexture(int frame, double time, double duration, GapProcessorAsync::FrameInfo& job);

  // Makes the GL objects (textures, programs) on the context current on the thread, once; init does it
  // unless the CPU renderer draws without a preview. False (status kExitNoGraphics) without a usable
  // context.
  bool useGl();
  // The source planes (luma or the BGRA frame, and Cb, Cr) and the output planes, as the frame loader
  // fills and reads them (after useGl).
  GLTK::Texture& sourceTexture() { return gl_->source; }
  GLTK::Texture& sourceChromaTexture() { return gl_->sourceUV; }
  GLTK::Texture& outputTexture() { return gl_->output; }
  GLTK::Texture& outputChromaTexture() { return gl_->outputUV; }
  GLTK::Texture& reducedTexture() { return gl_->reduced; }
  // Both lenses' calibration grids (the CPU seam pre-pass samples through them).
  const LensGrid& gridA() const { return gridA_; }
  const LensGrid& gridB() const { return gridB_; }
  const AccelSensorStreamEmbed& sensorStream() const { return sensor_; }
  const YawStabilizer& yawStabilizer() const { return yaw_; }
  const CameraAfnDraw& lensA() const { return lensA_; }
  const CameraAfnDraw& lensB() const { return lensB_; }
  // The rotation of the last rendered frame (tilt × yaw × image stabilisation).
  const GLTK::Matrix3x3& lastRotation() const { return lastRotation_; }
  bool previewOpen() const { return preview_.isOpen(); }
  // Whether the frames are drawn on the CPU (chosen by init, kept only for bi-planar output).
  bool drawsOnCpu() const { return raster_ != nullptr && !equirectangular_; }

private:
  // What the GL renderer, the preview and the GL seam pre-pass draw with.
  struct Gl {
    explicit Gl(unsigned width);
    void buildPrograms();

    GLTK::FrameBuffer frameBuffer;
    GLTK::Texture source;
    GLTK::Texture sourceUV;
    GLTK::Texture viewA;  // the seam pre-pass's lens views (single channel), sized on first use
    GLTK::Texture viewB;
    GLTK::Texture reduced;
    GLTK::Texture output;
    GLTK::Texture outputUV;
    GLTK::Texture trigonometric;
    GLTK::Texture previewTexture;
    GLTK::Program simple;
    GLTK::Program lens;         // cells one lens covers alone
    GLTK::Program lensBlended;  // lens B over lens A in the seam band
    GLTK::Program colour;
    GLTK::Program tilt;  // the re-projection of an equirectangular source
    SphereMeshDraw drawA;
    SphereMeshDraw drawB;
    GLTK::Drawable::Panel panel;
    std::unique_ptr<FrameLoader> loader;
    bool usable = true;  // the float texture was accepted
  };

  // Binds the frame buffer with `target` attached, sets the viewport and checks completeness.
  void bindTarget(GLTK::Texture& target, const wchar_t* label);
  // The rotation of frame `frame` (tilt × yaw) and the seam warp of `gap`.
  GLTK::Matrix3x3 frameRotation(int frame, const GapProcessorAsync::GAP* gap);
  // The two output meshes for the rotation `m` and the current seam warp, for a target `width` wide;
  // `upload` moves them into the GL buffers.
  void buildMeshes(const GLTK::Matrix3x3& m, int width, bool upload = true);
  // The frame drawn on the CPU straight from the decoded planes into the encoder's.
  bool renderOnCpu(int frame, double time, double duration, const PixelBuffer& source,
                   const GapProcessorAsync::GAP* gap, PixelBuffer& destination);
  bool previewDue(int frame, int interval) const;
  // Both lenses of the current meshes from `source` into `target`.
  void drawLenses(GLTK::Texture& target, const GLTK::Texture& source, const wchar_t* label);
  // One plane of an equirectangular source into `target`, turned by `m`.
  void drawTilted(GLTK::Texture& target, const GLTK::Texture& source, const GLTK::Matrix3x3& m, const wchar_t* label);
  // Reads `rows` rows of the red channel, starting at `firstRow`, of the bound target.
  static void readRed(int width, int firstRow, int rows, uint8_t* pixels);

  CameraAfnDraw lensA_;
  CameraAfnDraw lensB_;
  ExitStatus status_ = kExitFailed;
  std::unique_ptr<MeshRaster> raster_;  // the CPU renderer, when chosen
  AccelSensorStreamEmbed sensor_;
  YawStabilizer yaw_;
  ImageStabilizer imageStabilizer_;
  int32_t tiltSmoothing_ = 0;
  int32_t tiltFrame_ = -1;
  int32_t thumbInterval_ = -1;
  bool equirectangular_ = false;
  LensGrid gridA_;
  LensGrid gridB_;
  SeamTable seamTable_{};
  bool seamWarp_ = false;
  bool biPlanarOutput_ = false;
  SphereMeshes meshes_;
  std::unique_ptr<Gl> gl_;  // made by useGl
  GLTK::TCPSocket preview_;
  GLTK::Matrix3x3 lastRotation_;
  bool nonFiniteRotationReported_ = false;
  unsigned width_;
};
