#include "stitcher/driver/run.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "gltk/console.h"
#include "stitcher/driver/metadata_finish.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/driver/spatial_track.h"
#include "stitcher/engine/stitch_run.h"
#include "stitcher/media/audio_filter.h"

// The noise filter lives for the whole process.
AudioFilter g_audioFilter;

PanofuseInputs panofuseInputs(const Option& option, const RunEnvironment& environment) {
  const Tagscope& probe = environment.probe;
  PanofuseInputs inputs;
  inputs.source = option.source;
  inputs.output = option.output;
  inputs.metaSource = option.metaSource;
  inputs.thumb = option.thumb;
  inputs.cameraVersion = probe.cameraVersion;
  inputs.frameRate = probe.frameRate;
  inputs.makerNote = probe.makerNote;
  inputs.stitchingSoftware = probe.stitchingSoftware;
  inputs.creatorTool = probe.creatorTool;
  inputs.frameWidth = option.frameWidth;
  inputs.dynamicSeam = option.stitchMode == Option::kStitchDynamic;
  inputs.threads = option.threads;
  inputs.cpuRenderer = drawsOnCpu(option.renderer, environment.capability.driver);
  inputs.renderThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  inputs.tiltSmoothing = option.tiltSmoothing;
  inputs.tiltFrame = option.tiltFrame;
  // The older cameras' tilt stream is filtered unless "-accFilter:off" said otherwise.
  inputs.accelerometerFilter = probe.accFilter == 1 || probe.accFilter == -1;
  inputs.stabilization = option.stabilization;
  inputs.ignoreTableMagic = option.ignoreTableMagic;
  inputs.audioFilter = option.audioFilter;
  inputs.audioFilterLevel = option.audioFilterLevel;
  inputs.stereo = option.stereo;
  inputs.videoBitRate = option.videoBitRate;
  inputs.audioBitRate = option.audioBitRate;
  inputs.keyFrameInterval = option.keyFrameInterval;
  inputs.videoWidth = option.videoWidth;
  inputs.thumbInterval = option.thumbInterval;
  inputs.hevc = option.codec == Option::kCodecHEVC;
  return inputs;
}

int runPanofuse(const Option& option, const RunEnvironment& environment) {
  g_audioFilter.init(option.audioFilter == 1 ? option.audioFilterLevel : 0);

  int status;
  {
    StitchRun run(static_cast<unsigned>(option.frameWidth));
    if (run.status() == kExitNoGraphics) return kExitNoGraphics;

    const PanofuseInputs inputs = panofuseInputs(option, environment);
    unsigned frames = run.process(inputs, g_audioFilter);
    // A source that is not dual-fisheye may be an equirectangular movie to re-render.
    if (frames == 0 && run.status() == kExitNotDualFisheye) frames = run.process_equi2equi(inputs);
    if (frames > 0) {
      // The movie is complete either way; only its metadata decides between success and failure.
      // Without the asked-for ambisonic track the movie is still finished, and the run fails.
      bool ambisonic = false;
      if (option.ambisonicTrack) {
        std::string error;
        ambisonic = addSpatialTrack(option.source, option.output, error);
        if (!ambisonic) std::fprintf(stderr, "Panofuse: no ambisonic track: %s.\n", error.c_str());
      }
      const bool finished = finishMetadata(option, run.renderer().sensorStream(), frames, ambisonic);
      status = finished && ambisonic == option.ambisonicTrack ? kExitDone : kExitFailed;
    } else {
      GLTK::Console::out(L"process(%ls, %ls) failed.\n", option.source.c_str(), option.output.c_str());
      status = run.status();
    }
  }  // the run (its workers and preview connection) ends before the status is acted on
  return status;
}
