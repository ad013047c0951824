// Panofuse's exit status: the number a finished or refused run returns to the program that started it
// (the viewer reads it). The one list of them, for the driver's refusals and the engine's failures.
#pragma once

#include <cstdint>

#include "lib/version/exit_statuses.h"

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
  kExitBatchFailures = 13,       // a batch (-outdir:) in which at least one movie failed
};

// What each status the program ends with means (kExitNotDualFisheye is not among them: such a source
// is tried as an equirectangular movie, which ends with 0, 10 or 11). The manual page and the README
// list exactly these.
inline constexpr omnira::ExitStatusMeaning kPanofuseExitStatuses[] = {
    {kExitDone, "Success (the elapsed time is the last line); also --help, --version and -showCapability."},
    {kExitUsage, "Usage: a refused argument, more than two file names, an unusable source, an output that may "
                 "not be written, or -h; also a source that cannot be read as a camera movie, a failed run, a run "
                 "interrupted by Ctrl-C, SIGTERM, SIGHUP or -kill: (nothing under the output's name), a run whose "
                 "metadata could not be finished (the movie stays), and a run whose asked-for ambisonic track "
                 "could not be made (the movie stays, without it); for a batch (-outdir:), a refused command line or an "
                 "interrupted batch."},
    {kExitNoGraphics, "No OpenGL context, or the OpenGL driver lacks what Panofuse needs."},
    {kExitTableUnreadable, "A lens calibration table cannot be read."},
    {kExitTableMissing, "A lens calibration table is missing."},
    {kExitHevcNotEnabled, "An HEVC source or output without -enableH265."},
    {kExitNotEquirectangular, "The source is neither a dual-fisheye movie nor an equirectangular one Panofuse can "
                              "re-render."},
    {kExitEquiSensorsFailed, "An equirectangular movie without the sensor data that levels it."},
    {kExitSourceIncomplete, "Fewer frames could be read than the source's sample table holds (a damaged source); "
                            "no output is written unless -keepPartial is given."},
    {kExitBatchFailures, "A batch (-outdir:) in which at least one movie failed; the others were stitched or "
                         "skipped, and the summary names each failure and its reason."},
};
