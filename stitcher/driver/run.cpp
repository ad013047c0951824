#include "stitcher/driver/run.h"

#include "gltk/console.h"
#include "stitcher/driver/option.h"

int runPanofuse(Option& option) {
  // No stitching engine is part of this build yet: nothing is written.
  GLTK::Console::out(L"process(%ls, %ls) failed.\n", option.source.c_str(), option.output.c_str());
  return 1;
}
