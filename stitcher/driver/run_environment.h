// What the driver learns beside the command line: the OpenGL report, the machine, and the source
// movie as the probe found it. Handed along next to the options; the options hold the command line.
#pragma once

#include <memory>

#include "gltk/capability.h"
#include "gltk/context.h"
#include "gltk/system_info.h"
#include "probe/tagscope.h"

struct RunEnvironment {
  // The GL context, made only when the run or the report needs one (Option::loadReport); none is made
  // while another is current on the thread.
  std::unique_ptr<GLTKContext> context;
  GLTK::GLTKCapability capability;
  bool reportLoaded = false;  // the report below was read (from a context, or left empty without one)
  bool capabilityOK = false;  // every entry point the engine needs is present
  bool cpuRenderer = false;   // the frames are drawn on the CPU (decided by Option::parse)
  GLTK::SystemInfo systemInfo;
  Tagscope probe;  // filled by the automatic settings of Option::parse
};
