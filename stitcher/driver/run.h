// What the program does with a successfully parsed set of options: the stitching run and its exit status.
#pragma once

#include "stitcher/engine/panofuse_inputs.h"

class Option;
struct RunEnvironment;

// The engine's record of the run, from the resolved options and what the probe found.
PanofuseInputs panofuseInputs(const Option& option, const RunEnvironment& environment);

int runPanofuse(const Option& option, const RunEnvironment& environment);
