// A pool of worker threads that take jobs from one queue and put their results, in frame order,
// into another. Jobs and results carry a frame number; a job of frame −1 marks the end of the
// stream and becomes a result of frame −1, which always stays behind every real result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stitcher/analysis/job_queue.h"

namespace GLTK {

template <class Job, class Result, class Context>
class JobProcessor {
public:
  using ThreadBegin = std::function<void(int index, Context& context)>;
  using Work = std::function<void(Context& context, Job& job, Result& result)>;
  using ThreadEnd = std::function<void(int index, Context& context)>;

  JobProcessor(ThreadBegin begin, Work work, ThreadEnd end)
      : threadBegin_(std::move(begin)), work_(std::move(work)), threadEnd_(std::move(end)) {}
  JobProcessor(const JobProcessor&) = delete;
  JobProcessor& operator=(const JobProcessor&) = delete;

  // Queued jobs that no worker took are freed with the queue.
  ~JobProcessor() { stop(); }

  // Starts `threads` workers (at least one), or `maximum` when 0 < maximum < threads. A pool that
  // runs already keeps its workers. False when the system would not start them all: the ones that
  // did start are stopped again, and `error` says why.
  bool start(int threads, int maximum, std::string* error = nullptr) {
    if (!threads_.empty()) return true;
    int count = threads < 1 ? 1 : threads;
    if (maximum > 0 && maximum < count) count = maximum;
    try {
      threads_.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { process(i); });
    } catch (const std::system_error& e) {
      if (error != nullptr) *error = e.what();
      stop();
      return false;
    }
    return true;
  }

  // job = factory(); fill(*job) on the caller's thread; then the job is queued for the workers.
  template <class Factory, class Fill>
  void push_job(Factory&& factory, Fill&& fill) {
    std::unique_ptr<Job> job = factory();
    fill(*job);
    jobs_.push_back(std::move(job));
  }

  // One null job per worker makes each leave its loop; then all are joined.
  void stop() {
    for (size_t i = 0; i < threads_.size(); ++i) jobs_.push_back(nullptr);
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  size_t threadCount() const { return threads_.size(); }
  JobQueue<std::unique_ptr<Job>>& jobQueue() { return jobs_; }
  JobQueue<Result>& resultQueue() { return results_; }

private:
  void process(int index) {
    Context context;
    if (threadBegin_) threadBegin_(index, context);
    std::unique_ptr<Job> job;
    while (jobs_.pop_front(job)) {
      Result result{};
      result.frame = job->frame;
      if (job->frame < 0) {
        result.frame = -1;
        results_.push_back(result);
      } else {
        work_(context, *job, result);
        const int32_t frame = result.frame;
        results_.push(frame, std::move(result));
      }
      job.reset();
    }
    if (threadEnd_) threadEnd_(index, context);
  }

  ThreadBegin threadBegin_;
  Work work_;
  ThreadEnd threadEnd_;
  std::vector<std::thread> threads_;
  JobQueue<std::unique_ptr<Job>> jobs_;
  JobQueue<Result> results_;
};

}  // namespace GLTK
