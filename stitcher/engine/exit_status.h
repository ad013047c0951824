// Panofuse's exit status: the number a finished or refused run returns to the program that started it
// (the viewer reads it). The one list of them, for the driver's refusals and the engine's failures.
#pragma once

#include <cstdint>

enum ExitStatus : int32_t {
  kExitDone = 0,
  kExitUsage = 1,   // usage shown: bad arguments, help, or a source that cannot be used
  kExitFailed = 1,  // a run that failed for no more precise reason below
  kExitNoGraphics = 2,  // no OpenGL context, insufficient capability, or no float textures
  kExitTableUnreadable = 4,
  kExitTableMissing = 5,
  kExitHevcNotEnabled = 6,
  kExitNotDualFisheye = 7,
  kExitNotEquirectangular = 10,  // neither dual-fisheye nor an equirectangular movie this program accepts
  kExitEquiSensorsFailed = 11,   // an equirectangular source whose sensor data cannot level it
  kExitSourceIncomplete = 12,    // fewer frames could be read than the source's sample table holds
};
