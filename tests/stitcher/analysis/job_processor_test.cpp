// The generic worker pool and its queues: frame order restored whatever order the workers finish
// in, the end marker kept last, and a stress run of many short jobs of random duration.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stitcher/analysis/job_processor.h"

namespace {

struct Job {
  int32_t frame = 0;
  int sleepMicroseconds = 0;
};
struct Result {
  int32_t frame = -1;
  int worker = -1;
};
struct Context {
  int index = -1;
};

using Pool = GLTK::JobProcessor<Job, Result, Context>;

Pool makePool(std::atomic<int>* begun = nullptr, std::atomic<int>* ended = nullptr) {
  return Pool(
      [begun](int index, Context& c) {
        c.index = index;
        if (begun) ++*begun;
      },
      [](Context& c, Job& job, Result& result) {
        std::this_thread::sleep_for(std::chrono::microseconds(job.sleepMicroseconds));
        result.frame = job.frame;
        result.worker = c.index;
      },
      [ended](int, Context&) {
        if (ended) ++*ended;
      });
}

void push(Pool& pool, int32_t frame, int sleepMicroseconds) {
  pool.push_job([] { return std::make_unique<Job>(); },
                [&](Job& j) {
                  j.frame = frame;
                  j.sleepMicroseconds = sleepMicroseconds;
                });
}

}  // namespace

TEST(JobQueue, OrderedInsertKeepsTheEndMarkerLast) {
  GLTK::JobQueue<Result> q;
  q.push_back(Result{-1, 0});
  for (int f : {7, 3, 9, 6}) q.push(f, Result{f, 0});
  Result r;
  for (int f : {3, 6, 7, 9}) {
    ASSERT_TRUE(q.pop(f, r));
    EXPECT_EQ(r.frame, f);
  }
  EXPECT_FALSE(q.pop(10, r));  // only the end marker is left, and pop hands it over
  EXPECT_EQ(r.frame, -1);
  EXPECT_EQ(q.size(), 0u);
}

TEST(JobQueue, PopWaitsForItsFrame) {
  GLTK::JobQueue<Result> q;
  q.push(1, Result{1, 0});
  std::atomic<bool> got{false};
  std::thread consumer([&] {
    Result r;
    q.pop(0, r);
    got = r.frame == 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());  // frame 1 at the front is not frame 0
  q.push(0, Result{0, 0});
  consumer.join();
  EXPECT_TRUE(got.load());
}

TEST(JobProcessor, ResultsComeBackInFrameOrderWhateverTheFinishingOrder) {
  Pool pool = makePool();
  pool.start(4, 0);
  // Earlier frames take longer, so the workers finish them last.
  for (int f = 0; f < 8; ++f) push(pool, f, (8 - f) * 3000);
  std::set<int> workers;
  for (int f = 0; f < 8; ++f) {
    Result r;
    ASSERT_TRUE(pool.resultQueue().pop(f, r));
    EXPECT_EQ(r.frame, f);
    workers.insert(r.worker);
  }
  // The end job's marker goes behind every result.
  push(pool, -1, 0);
  Result end;
  EXPECT_FALSE(pool.resultQueue().pop(8, end));
  EXPECT_GT(workers.size(), 1u);
}

TEST(JobProcessor, StartCountsAndStopCallsEveryThreadEnd) {
  struct Case {
    int threads, maximum;
    size_t started;
  } cases[] = {{0, -1, 1}, {-2, 0, 1}, {4, -1, 4}, {4, 2, 2}, {4, 6, 4}, {3, 0, 3}};
  for (const Case& c : cases) {
    std::atomic<int> begun{0}, ended{0};
    Pool pool = makePool(&begun, &ended);
    pool.start(c.threads, c.maximum);
    EXPECT_EQ(pool.threadCount(), c.started) << c.threads << "/" << c.maximum;
    pool.stop();
    EXPECT_EQ(begun.load(), static_cast<int>(c.started));
    EXPECT_EQ(ended.load(), static_cast<int>(c.started));
    EXPECT_EQ(pool.threadCount(), 0u);
  }
}

TEST(JobProcessor, DestructionFreesJobsNobodyTook) {
  // A pool that never starts (static stitching) still owns its queued jobs; AddressSanitizer's
  // leak check sees them freed.
  Pool pool = makePool();
  for (int f = 0; f < 5; ++f) push(pool, f, 0);
  push(pool, -1, 0);
  EXPECT_EQ(pool.jobQueue().size(), 6u);
}

TEST(JobProcessor, StressEightWorkersTwoThousandFrames) {
  const int frames = 2000;
  Pool pool = makePool();
  pool.start(8, -1);
  std::thread producer([&] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> duration(0, 300);
    for (int f = 0; f < frames; ++f) push(pool, f, duration(rng));
    push(pool, -1, 0);
  });
  std::vector<int> seen(frames, 0);
  int next = 0;
  for (;;) {
    Result r;
    if (!pool.resultQueue().pop(next, r)) break;
    ASSERT_EQ(r.frame, next);
    ++seen[static_cast<size_t>(r.frame)];
    ++next;
  }
  producer.join();
  // The end marker can come before the last results; collect whatever is still due.
  while (next < frames) {
    Result r;
    ASSERT_TRUE(pool.resultQueue().pop(next, r));
    ++seen[static_cast<size_t>(r.frame)];
    ++next;
  }
  for (int f = 0; f < frames; ++f) EXPECT_EQ(seen[static_cast<size_t>(f)], 1) << f;
  pool.stop();
  EXPECT_EQ(pool.resultQueue().size(), 0u);
}

// The system may refuse a thread (limits, memory): the pool says so instead of ending the process,
// and works normally once threads can be had again.
TEST(JobProcessor, AWorkerThatCannotStartIsAnErrorNotATermination) {
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  // A stack no machine can map: every thread start fails.
  ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool refused = false;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    refused = true;
  }
  std::atomic<int> begun{0};
  Pool pool = makePool(&begun);
  std::string error;
  const bool started = refused && pool.start(4, 0, &error);
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  if (!refused) GTEST_SKIP() << "this system starts threads with any stack size";

  EXPECT_FALSE(started);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(pool.threadCount(), 0u);

  ASSERT_TRUE(pool.start(2, 0, &error));
  EXPECT_EQ(pool.threadCount(), 2u);
  push(pool, 0, 0);
  push(pool, -1, 0);
  Result result;
  ASSERT_TRUE(pool.resultQueue().pop(0, result));
  EXPECT_EQ(result.frame, 0);
}
