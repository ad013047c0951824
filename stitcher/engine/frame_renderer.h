// What a stitching run needs of a renderer: one dual-fisheye frame in, one equirectangular frame out.
// The run (StitchRun) owns the transcoder, the seam pre-pass, the audio and the flow; a renderer owns
// only what one frame needs (calibration meshes, tilt and yaw data, image stabiliser, preview).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stitcher/analysis/gap_processor_async.h"
#include "stitcher/engine/exit_status.h"

class PixelBuffer;
struct PanofuseInputs;

class FrameRenderer {
public:
  virtual ~FrameRenderer() = default;

  // Prepares for one movie: maker note, tilt and yaw data, both lenses' calibration, the image
  // stabiliser, the preview connection. False with status() saying why.
  virtual bool init(const PanofuseInputs& inputs) = 0;
  // Sizes the output frames: the full-range bi-planar 4:2:0 planes, or one BGRA plane.
  virtual void prepareOutput(int width, int height, bool biPlanar) = 0;
  // Draws frame `frame` of the source (at `time` of `duration` seconds) into `destination`: levelled,
  // turned by the yaw and image stabilisation, and the seam bent by `gap` when the seam is measured
  // (nullptr: fixed seam). False when a picture could not be moved in or out.
  virtual bool renderFrame(int frame, double time, double duration, const PixelBuffer& source,
                           const GapProcessorAsync::GAP* gap, PixelBuffer& destination) = 0;

  // Why the renderer cannot go on (kExitFailed while nothing more precise is known).
  virtual ExitStatus status() const = 0;
  // The tilt samples the run was levelled with (for the closing line).
  virtual size_t sensorSampleCount() const = 0;
};
