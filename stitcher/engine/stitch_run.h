// The stitching run: the transcoder pumps every frame of the source through a renderer and the audio
// through the noise filter; with the seam measured per frame, a pre-pass on its own thread (own GL
// context, own renderer, own reader) measures the seam of each frame ahead of the render.
#pragma once

#include <cstdint>

#include "stitcher/analysis/gap_processor_async.h"
#include "stitcher/engine/exit_status.h"
#include "stitcher/engine/panofuse.h"
#include "stitcher/engine/panofuse_inputs.h"

class AudioFilter;

class StitchRun {
public:
  // `width` (the source's decoded width) sizes the renderer and the seam strips.
  explicit StitchRun(unsigned width);
  ~StitchRun();
  StitchRun(const StitchRun&) = delete;
  StitchRun& operator=(const StitchRun&) = delete;

  // The whole run; the number of frames written (0 on failure, status() says why).
  unsigned process(const PanofuseInputs& inputs, AudioFilter& audioFilter);
  // The run for a source that is already equirectangular (after process() found it is not
  // dual-fisheye): each frame is only levelled and stabilised; no seam, and the audio is re-encoded
  // as it is.
  unsigned process_equi2equi(const PanofuseInputs& inputs);

  // The renderer's sensor stream, for the closing metadata of a run that wrote frames.
  const Panofuse& renderer() const { return renderer_; }

  // The video frames the source's sample table holds, as counted by the last run (0: unknown). A run
  // that wrote fewer read a damaged source only in part.
  unsigned sourceFrames() const { return sourceFrames_; }

  // kExitNoGraphics right after construction when the renderer cannot work on this GL.
  ExitStatus status() const { return status_; }

private:
  // The transcoding shared by both runs; no audio filter for the re-projection.
  unsigned transcode(const PanofuseInputs& inputs, AudioFilter* audioFilter, bool reprojection);

  Panofuse renderer_;
  GapProcessorAsync gapProcessor_;
  ExitStatus status_ = kExitFailed;
  unsigned width_;
  unsigned sourceFrames_ = 0;
};
