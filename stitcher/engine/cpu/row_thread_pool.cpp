/*
 * Shares the tasks of one call between the calling thread and workers that sleep between calls.
 * runTasks stores the call under the mutex and raises the generation; each thread then takes
 * indices from one atomic counter until none is left. Calls must not overlap, as they share these
 * fields.
 */
#include "stitcher/engine/cpu/row_thread_pool.h"

#include <algorithm>
#include <system_error>

RowThreadPool::RowThreadPool(int threads) {
  const int extra = std::max(1, threads) - 1;
  workers_.reserve(static_cast<size_t>(extra));
  // A worker the system refuses (threads or memory exhausted) leaves the rows to those that did start;
  // with none, the calling thread draws them all.
  try {
    for (int i = 0; i < extra; ++i) workers_.emplace_back(&RowThreadPool::work, this, i + 1);
  } catch (const std::system_error&) {
  }
}

RowThreadPool::~RowThreadPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void RowThreadPool::drain(int worker) {
  for (int index = next_.fetch_add(1); index < tasks_; index = next_.fetch_add(1)) trampoline_(context_, index, worker);
}

void RowThreadPool::runTasks(int tasks, Trampoline trampoline, void* context) {
  if (tasks <= 0) return;
  if (workers_.empty() || tasks == 1) {
    for (int i = 0; i < tasks; ++i) trampoline(context, i, 0);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    trampoline_ = trampoline;
    context_ = context;
    tasks_ = tasks;
    next_.store(0);
    // Counts every worker, even one that will find no index left, so none is still in drain when
    // the next call resets the counter.
    busy_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return busy_ == 0; });
}

void RowThreadPool::work(int worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations lets a worker that comes late to this wait still see the call.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    drain(worker);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) finished_.notify_one();
    }
  }
}
