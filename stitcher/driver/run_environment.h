// What the driver learns beside the command line: the OpenGL report, the machine, and the source
// movie as the probe found it. Handed along next to the options; the options hold the command line.
#pragma once

#include "gltk/capability.h"
#include "gltk/system_info.h"
#include "probe/tagscope.h"

struct RunEnvironment {
  GLTK::GLTKCapability capability;
  bool capabilityOK = false;  // every entry point the engine needs is present
  GLTK::SystemInfo systemInfo;
  Tagscope probe;  // filled by the automatic settings of Option::parse
};
