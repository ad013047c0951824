// A run loop for the controller tests: posted calls run when the test lets the loop run, and time
// moves only when the test advances it, so waits of minutes take no time at all.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "camera/controller/scheduler.h"

namespace camtest {

class ManualScheduler final : public camera::Scheduler {
public:
  struct ManualTimer final : camera::Timer {
    camera::Duration due{};
    camera::Duration interval{};
    bool repeats = false;
    bool valid = true;
    std::function<void()> fn;
    void invalidate() override { valid = false; }
    bool isValid() const override { return valid; }
  };

  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  std::shared_ptr<camera::Timer> schedule(camera::Duration delay, bool repeats, std::function<void()> fn) override {
    auto t = std::make_shared<ManualTimer>();
    t->due = now_ + delay;
    t->interval = delay;
    t->repeats = repeats;
    t->fn = std::move(fn);
    timers_.push_back(t);
    return t;
  }
  void sleepBlocking(camera::Duration d) override {
    blocked_ += d;
    now_ += d;
  }
  void stop() override { stopped_ = true; }

  // Runs posted calls until none is left.
  void drain() {
    while (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
    }
  }
  // Moves time forward by `d`, firing due timers in order and running posted calls as they come.
  void advance(camera::Duration d) {
    const camera::Duration end = now_ + d;
    drain();
    for (;;) {
      std::shared_ptr<ManualTimer> next;
      for (auto& t : timers_)
        if (t->valid && t->due <= end && (!next || t->due < next->due)) next = t;
      if (!next) break;
      now_ = std::max(now_, next->due);
      if (next->repeats) next->due += next->interval;
      else next->valid = false;
      auto fn = next->fn;
      fn();
      drain();
      std::erase_if(timers_, [](const auto& t) { return !t->valid; });
    }
    now_ = std::max(now_, end);
  }

  camera::Duration now() const { return now_; }
  camera::Duration blocked() const { return blocked_; }
  bool stopped() const { return stopped_; }
  size_t pendingTimers() const {
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->valid; }));
  }

private:
  camera::Duration now_{};
  camera::Duration blocked_{};
  bool stopped_ = false;
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<ManualTimer>> timers_;
};

}  // namespace camtest
