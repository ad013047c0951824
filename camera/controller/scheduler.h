// The main thread's run loop as the controllers see it: posted calls, one-shot and repeating timers,
// and the blocking pause. The real loop runs on Asio; tests drive a manual clock instead.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace camera {

using Duration = std::chrono::steady_clock::duration;

// A scheduled timer. Invalidating it (or destroying the last handle) stops it from firing.
class Timer {
public:
  virtual ~Timer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

class Scheduler {
public:
  virtual ~Scheduler() = default;
  // Runs `fn` on the loop after the current call returns.
  virtual void post(std::function<void()> fn) = 0;
  // `fn` runs once after `delay` (or every `delay` when `repeats`), until invalidated.
  virtual std::shared_ptr<Timer> schedule(Duration delay, bool repeats, std::function<void()> fn) = 0;
  // Blocks the loop: nothing else runs meanwhile.
  virtual void sleepBlocking(Duration d) = 0;
  // Ends the loop's run.
  virtual void stop() = 0;
};

}  // namespace camera
