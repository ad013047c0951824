#include "stitcher/driver/run.h"

#include <memory>

#include "gltk/console.h"
#include "stitcher/driver/option.h"
#include "stitcher/engine/panofuse.h"
#include "stitcher/media/audio_filter.h"

// The noise filter lives for the whole process.
AudioFilter g_audioFilter;

int runPanofuse(Option& option) {
  g_audioFilter.init(option.audioFilter == 1 ? option.audioFilterLevel : 0);

  int status;
  {
    Panofuse engine(static_cast<unsigned>(option.frameWidth), static_cast<unsigned>(option.frameWidth));
    if (engine.status == Panofuse::kStatusNoFloatTexture) return 2;

    const unsigned frames = engine.process(option, g_audioFilter);
    if (frames > 0) {
      status = 0;
    } else {
      GLTK::Console::out(L"process(%ls, %ls) failed.\n", option.source.c_str(), option.output.c_str());
      status = engine.status;
    }
  }  // the engine (its workers and preview connection) ends before the status is acted on
  return status;
}
