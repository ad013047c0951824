// A blocking queue shared by the gap workers: a mutex, a condition variable and a list. Waiting
// happens only in the pop operations; every push wakes one waiter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

namespace GLTK {

template <class T>
class JobQueue {
public:
  JobQueue() = default;
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  void push_back(T element) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      list_.push_back(std::move(element));
      ++count_;
    }
    condition_.notify_one();
  }

  // Waits until the queue holds an element and moves the front one into `element`. True unless
  // the element is empty (a null job, the signal to stop).
  bool pop_front(T& element) {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return count_ > 0; });
    element = std::move(list_.front());
    list_.pop_front();
    --count_;
    return static_cast<bool>(element);
  }

  // Inserts in frame order: before the first element whose frame, taken as unsigned 32 bits, is
  // greater; so the end marker (frame −1) always stays last.
  void push(int32_t frame, T element) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto at = list_.begin();
      while (at != list_.end() && static_cast<uint32_t>(at->frame) <= static_cast<uint32_t>(frame)) ++at;
      list_.insert(at, std::move(element));
      ++count_;
    }
    // Waiters of pop() each wait for their own frame, so wake them all: a single wake-up could
    // reach the wrong one and be lost.
    condition_.notify_all();
  }

  // Waits until the front element is the one of `frame` or the end marker and moves it into
  // `element`. True unless it was the end marker.
  bool pop(int32_t frame, T& element) {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [&] { return count_ > 0 && (list_.front().frame == frame || list_.front().frame == -1); });
    element = std::move(list_.front());
    list_.pop_front();
    --count_;
    return element.frame != -1;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  // Removes every element (used once the workers have stopped).
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
    count_ = 0;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::list<T> list_;
  size_t count_ = 0;
};

}  // namespace GLTK
