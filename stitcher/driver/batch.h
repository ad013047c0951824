// Panofuse's batch: "-outdir:DIR SOURCE..." and "-outdir:DIR -list:FILE". Every movie is stitched by a
// run of its own with the same options; finished outputs are skipped, so an interrupted batch run again
// does only what is left; one failure never stops the others; a summary table ends it.
#pragma once

// True when the command line asks for a batch.
bool isBatchCommandLine(int argc, char** argv);

// The batch's exit status: 0 when no movie failed, kExitBatchFailures when some did, kExitUsage for a
// refused command line or an interrupted batch.
int runBatch(int argc, char** argv);
