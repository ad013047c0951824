#include "stitcher/driver/run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "stitcher/driver/metadata_finish.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/path_checks.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/driver/spatial_track.h"
#include "stitcher/driver/write_failure.h"
#include "stitcher/engine/interruption.h"
#include "stitcher/engine/partial_output.h"
#include "stitcher/engine/progress_display.h"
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
  inputs.cpuRenderer = environment.cpuRenderer;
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

namespace {

std::atomic<RunStageHook> g_runStageHook{nullptr};

void reached(RunStage stage) {
  if (RunStageHook hook = g_runStageHook.load()) hook(stage);
}

// A failed run or edit that ran out of room says so.
void explainWriteFailure(const std::string& path, const std::wstring& shown) {
  const std::wstring cause = writeFailure(path, shown);
  if (!cause.empty()) GLTK::Console::why(L"%ls", cause.c_str());
}

void reportInterruption(const Option& option) {
  GLTK::Console::note(L"\ninterrupted: the run was stopped, %ls was not written.\n", option.output.c_str());
}

}  // namespace

void setRunStageHook(RunStageHook hook) { g_runStageHook.store(hook); }

int runPanofuse(const Option& option, const RunEnvironment& environment) {
  g_audioFilter.init(option.audioFilter == 1 ? option.audioFilterLevel : 0);

  const std::string outputFile = GLTK::wchar::wcs2mbs(option.outputFile.empty() ? option.output : option.outputFile);
  // Hidden movies of this output left by runs that were killed.
  PartialOutput::removeStale(outputFile);
  // Declared before the run: the writer has closed the file by the time an unfinished one is removed.
  PartialOutput partial(outputFile);
  if (!partial.isOpen()) return kExitFailed;

  int status;
  {
    StitchRun run(static_cast<unsigned>(option.frameWidth));
    if (run.status() == kExitNoGraphics) return kExitNoGraphics;

    PanofuseInputs inputs = panofuseInputs(option, environment);
    inputs.movieFile = GLTK::wchar::mbs2wcs(partial.path());
    unsigned frames = run.process(inputs, g_audioFilter);
    // A source that is not dual-fisheye may be an equirectangular movie to re-render.
    if (frames == 0 && run.status() == kExitNotDualFisheye) frames = run.process_equi2equi(inputs);
    if (frames == 0) {
      GLTK::Console::out(L"process(%ls, %ls) failed.\n", option.source.c_str(), option.output.c_str());
      explainWriteFailure(partial.path(), option.output);
      return run.status();
    }

    const bool incomplete = run.sourceFrames() > frames;
    if (incomplete) {
      GLTK::Console::why(L"the source %ls holds %u frames, but only %u could be read: it is damaged.\n",
                         option.source.c_str(), run.sourceFrames(), frames);
      if (!option.keepPartial) {
        GLTK::Console::out(L"%ls was not written (-keepPartial keeps what could be read).\n", option.output.c_str());
        return kExitSourceIncomplete;
      }
      GLTK::Console::out(L"%ls keeps the %u frames that could be read (-keepPartial).\n", option.output.c_str(), frames);
    }
    // Cancelled after the last frame: no metadata step for a movie that is not kept.
    if (interruptionRequested()) {
      reportInterruption(option);
      return kExitFailed;
    }
    reached(RunStage::Finishing);
    // The terminal's line says the last stage while the metadata is written; it is cleared after it.
    ProgressDisplay finishing;
    finishing.update(ProgressDisplay::Stage::Metadata, 0.0, 0);
    // Without the asked-for ambisonic track the movie is still finished, and the run fails.
    bool ambisonic = false;
    if (option.ambisonicTrack) {
      std::string error;
      ambisonic = addSpatialTrack(option.source, inputs.movieFile, error);
      if (!ambisonic) std::fprintf(stderr, "Panofuse: no ambisonic track: %s.\n", error.c_str());
    }
    // The movie is finished under its hidden name; only its metadata decides between success and failure.
    const bool finished = finishMetadata(option, inputs.movieFile, run.renderer().sensorStream(), frames, ambisonic);
    status = finished && ambisonic == option.ambisonicTrack ? kExitDone : kExitFailed;
    if (status != kExitDone) explainWriteFailure(partial.path(), option.output);
    if (incomplete) status = kExitSourceIncomplete;
  }  // the run (its workers and preview connection) ends before the status is acted on

  reached(RunStage::Naming);
  // A cancel during the finishing step is a cancel: nothing under the output's name.
  if (interruptionRequested()) {
    reportInterruption(option);
    return kExitFailed;
  }
  // The output's place may have been taken during the run by a file that must not be replaced.
  const GLTK::OutputDecision target =
      checkOutput(GLTK::wchar::mbs2wcs(outputFile), option.source, option.metaSource, option.replaceExisting);
  if (!target.allowed()) {
    GLTK::Console::why(L"%ls\n", GLTK::wchar::mbs2wcs(target.refusal).c_str());
    return kExitFailed;
  }
  if (!partial.commit()) return kExitFailed;
  return status;
}
