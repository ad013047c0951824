// Splits a range of rows over a few worker threads. The work on each row must not depend on any
// other row, which keeps the result identical whatever the number of threads.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace camsynth {

inline unsigned defaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Calls rows(begin, end) on consecutive blocks of [0, count) from `threads` threads and waits.
template <class Rows>
void parallelRows(int count, unsigned threads, const Rows& rows) {
  threads = std::clamp<unsigned>(threads, 1u, static_cast<unsigned>(std::max(count, 1)));
  if (threads == 1) {
    rows(0, count);
    return;
  }
  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    const int begin = static_cast<int>(static_cast<long long>(count) * i / threads);
    const int end = static_cast<int>(static_cast<long long>(count) * (i + 1) / threads);
    workers.emplace_back([&rows, begin, end] { rows(begin, end); });
  }
}

}  // namespace camsynth
