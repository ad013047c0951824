#include "stitcher/engine/interruption.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void onInterruption(int) { g_interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

void installInterruptionHandlers() {
  struct sigaction action {};
  action.sa_handler = onInterruption;
  sigemptyset(&action.sa_mask);
  // Blocking reads and waits are restarted; the run looks at the flag between frames. The handler
  // resets itself, so a second Ctrl-C still ends a run that no longer gets to its next frame.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal is a cancel like any other: the partial movie is removed.
  sigaction(SIGHUP, &action, nullptr);
}

void requestInterruption() noexcept { g_interrupted.store(true, std::memory_order_relaxed); }

bool interruptionRequested() noexcept { return g_interrupted.load(std::memory_order_relaxed); }

void clearInterruption() noexcept { g_interrupted.store(false, std::memory_order_relaxed); }
