// The stitching program's entry: arguments, kill request, banner, GL context, options, the run, and
// the exit code with the timing line or the usage text.
#pragma once

// Runs Panofuse with the process arguments and returns its exit code.
int panofuseMain(int argc, char** argv);
