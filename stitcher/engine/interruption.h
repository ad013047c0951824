// A request to end the run early (Ctrl-C, SIGTERM, a closed terminal's SIGHUP, "-kill:"): the signal
// handler only sets a flag, and the run reads it between frames and before the finished movie is named,
// stops its workers and removes its unfinished movie.
#pragma once

// Installs the SIGINT, SIGTERM and SIGHUP handlers. A second signal of the same kind ends the process
// at once.
void installInterruptionHandlers();

// Async-signal-safe: a lock-free store.
void requestInterruption() noexcept;
bool interruptionRequested() noexcept;
// For tests that run several interrupted runs in one process.
void clearInterruption() noexcept;
