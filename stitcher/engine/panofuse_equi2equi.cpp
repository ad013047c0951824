// The re-projection of an equirectangular source: the same engine with no lenses and no seam; each
// frame is only turned by the levelling, yaw and image stabilisation rotation.
#include <string>

#include "gltk/console.h"
#include "gltk/sync.h"
#include "gltk/wchar.h"
#include "mp4/container.h"
#include "stitcher/engine/own_movie.h"
#include "stitcher/engine/panofuse.h"
#include "stitcher/engine/yaw_matrix.h"

using GLTK::Console;
using GLTK::Matrix3x3;
using GLTK::Texture;

bool Panofuse::init_equi2equi(const PanofuseInputs& inputs) {
  status_ = kExitFailed;
  equirectangular_ = false;
  MP4::Container container;
  if (!attachMetaSource(inputs, container)) return false;

  const ExifParser::OMNIRA makerNote = inputs.makerNote;
  thumbInterval_ = inputs.thumbInterval;
  if (makerNote.type == ExifParser::PROJECTION_EQUIRECTANGULAR) {
    const int rateClass = inputs.frameRate > 29.0f ? 30 : 15;
    const bool sensors = sensor_.loadM29(container, rateClass);
    const bool yaw = yaw_.init(container, static_cast<VideoStabilizationMode::MODE>(inputs.stabilization.yaw),
                               rateClass, sensor_.reverse());
    if (!(sensors && yaw)) {
      Console::out(L"loadTiltStream(%ls) failed.\n", inputs.source.c_str());
      status_ = kExitEquiSensorsFailed;
      return false;
    }
    tiltSmoothing_ = inputs.tiltSmoothing;
    // A picture whose maker note says it was levelled already (this program's output, or a camera
    // that corrects itself) is not levelled a second time by the same sensor data.
    tiltFrame_ = makerNote.adjZenith == ExifParser::TOPBOTTOM_CORRECTION_APPLIED ? -2 : inputs.tiltFrame;
  } else {
    if (!writtenByPanofuse(inputs.stitchingSoftware, inputs.creatorTool)) {
      Console::out(L"Not Equi Movie(%ls).\n", inputs.source.c_str());
      status_ = kExitNotEquirectangular;
      return false;
    }
    Console::out(L"No panorama types, but StitchingSoftware('%ls') and/or CreatorTool('%ls') are '%ls'.\n",
                 GLTK::wchar::mbs2wcs(inputs.stitchingSoftware).c_str(),
                 GLTK::wchar::mbs2wcs(inputs.creatorTool).c_str(), GLTK::wchar::mbs2wcs(kOwnSoftware).c_str());
    // No sensor data on this path: the picture keeps its orientation (it was levelled when written);
    // only image stabilisation, when asked for, turns it.
    sensor_ = AccelSensorStreamEmbed();
    yaw_ = YawStabilizer();
    tiltSmoothing_ = inputs.tiltSmoothing;
    tiltFrame_ = -2;
  }
  if (!useGl()) return false;
  imageStabilizer_.init(inputs, &gl_->reduced);
  equirectangular_ = true;
  return true;
}

void Panofuse::drawTilted(Texture& target, const Texture& source, const Matrix3x3& m, const wchar_t* label) {
  bindTarget(target, label);
  glDisable(GL_BLEND);
  gl_->tilt.use();
  gl_->tilt.uniform("texture", source);
  gl_->tilt.uniform("tilt", m, true);
  gl_->panel.drawElements();
}

void Panofuse::processTexture_equi2equi(int frame, double time, double duration) {
  progress(frame, time, duration);

  Matrix3x3 m;
  sensor_.acquire_tiltMatrix_equi2equi(frame, tiltFrame_, tiltSmoothing_, m);
  m = m * yawMatrix(yaw_.acquire_yaw(frame));

  GLTK::Sync fence;
  if (imageStabilizer_.enabled) execImageStabilizer(frame, m);
  drawTilted(gl_->output, gl_->source, m, L"Panofuse::processTexture_equi2equi tilt");
  if (biPlanarOutput_) drawTilted(gl_->outputUV, gl_->sourceUV, m, L"Panofuse::processTexture_equi2equi tilt chroma");
  fence.wait();
  lastRotation_ = m;
}
