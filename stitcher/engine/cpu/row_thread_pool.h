// A fixed set of worker threads that run the tasks of one call in parallel: created once for a run, so
// that a frame's draw starts no thread and allocates nothing. The calling thread takes part as worker 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class RowThreadPool {
public:
  // `threads` workers in all, the caller included (at least 1).
  explicit RowThreadPool(int threads);
  ~RowThreadPool();
  RowThreadPool(const RowThreadPool&) = delete;
  RowThreadPool& operator=(const RowThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls task(index, worker) for every index in [0, tasks) and returns when all have finished.
  // `worker` is in [0, size()): a task may use that worker's own scratch memory.
  template <typename Task>
  void run(int tasks, Task& task) {
    runTasks(tasks, [](void* context, int index, int worker) { (*static_cast<Task*>(context))(index, worker); },
             &task);
  }

private:
  using Trampoline = void (*)(void*, int, int);
  void runTasks(int tasks, Trampoline trampoline, void* context);
  void work(int worker);
  void drain(int worker);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  Trampoline trampoline_ = nullptr;
  void* context_ = nullptr;
  int tasks_ = 0;
  std::atomic<int> next_{0};
};
