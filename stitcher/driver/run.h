// What the program does with a successfully parsed set of options: the stitching run and its exit status.
#pragma once

#include "stitcher/engine/panofuse_inputs.h"

class Option;
struct RunEnvironment;

// The engine's record of the run, from the resolved options and what the probe found.
PanofuseInputs panofuseInputs(const Option& option, const RunEnvironment& environment);

int runPanofuse(const Option& option, const RunEnvironment& environment);

// Where a run that wrote its movie stands, for tests that end a run at a chosen moment: the metadata
// step begins; the finished movie is about to get its name. The hook is empty in the program.
enum class RunStage { Finishing, Naming };
using RunStageHook = void (*)(RunStage);
void setRunStageHook(RunStageHook hook);
