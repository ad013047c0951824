// Measures the seam gaps of every frame on a pool of worker threads and hands the render thread
// the gaps of the frame it is about to stitch, smoothed over time. The seam pre-pass thread is the
// producer (push_job, mark_end), the render thread the consumer (pop_data).
//
// Locking: `mutex` guards the history; pop_data holds it while it waits on the result queue, and
// nothing takes it while holding a queue's lock, so the order is always this mutex, then a
// queue's. The end of the stream is an atomic so that mark_end never needs this mutex (pop_data may
// be holding it while it waits for the very end marker mark_end is about to queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gltk/vector_types.h"
#include "stitcher/analysis/dynamic_stitch.h"
#include "stitcher/analysis/job_processor.h"

class GapProcessorAsync {
public:
  static constexpr int kBlocks = 14;

  // One job: both seam strips of a frame at full and at quarter resolution.
  struct FrameInfo {
    int width = 0;
    int templateHeight = 0;
    int searchHeight = 0;
    uint8_t* templatePixels = nullptr;  // into `pixels`, template first
    uint8_t* searchPixels = nullptr;
    int32_t frame = -1;                 // −1: end of the stream
    int smallWidth = 0;
    int smallTemplateHeight = 0;
    int smallSearchHeight = 0;
    uint8_t* smallTemplatePixels = nullptr;  // into `smallPixels`, template first
    uint8_t* smallSearchPixels = nullptr;

    FrameInfo() = default;
    FrameInfo(GLTK::Vector2i templateSize, GLTK::Vector2i searchSize);
    FrameInfo(const FrameInfo&) = delete;
    FrameInfo& operator=(const FrameInfo&) = delete;

  private:
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> smallPixels;
  };

  // One frame's measured gaps, in full-resolution strip pixels.
  struct GapEntry {
    int32_t frame = -1;  // −1: end marker
    double x[kBlocks] = {};
    double y[kBlocks] = {};
  };

  // The filtered gaps the render thread receives.
  struct GAP {
    GLTK::Vector2i size;  // template strip width and height
    double x[kBlocks] = {};
    double y[kBlocks] = {};
  };

  struct ThreadContext {
    dynamicStitchLib::DynamicStitch stitch;  // its defaults are the detector's settings
  };

  using Processor = GLTK::JobProcessor<FrameInfo, GapEntry, ThreadContext>;

  // Strip heights scale with the width: templateUnits and searchUnits rows at width 2048.
  GapProcessorAsync(unsigned width, unsigned templateUnits, unsigned searchUnits);
  GapProcessorAsync(GLTK::Vector2i templateSize, GLTK::Vector2i searchSize);
  ~GapProcessorAsync();
  GapProcessorAsync(const GapProcessorAsync&) = delete;
  GapProcessorAsync& operator=(const GapProcessorAsync&) = delete;

  void init();
  // True: the 301-tap kernel for sources above 28 frames per second; false: the 71-tap one.
  void setFilterKernel(bool is30Hz);
  // Starts the workers (threads below 1 count as 1; `maximum` caps them when positive).
  // False (and `error` set) when the workers could not be started.
  bool start(int threads, int maximum, std::string* error = nullptr) {
    return processor->start(threads, maximum, error);
  }

  // Builds a job for this processor's strip sizes, lets `fill` render into it on the caller's
  // thread (it must set `frame`), and queues it.
  template <class Fill>
  void push_job(Fill&& fill) {
    const GLTK::Vector2i t = templateSize, s = searchSize;
    processor->push_job([t, s] { return std::make_unique<FrameInfo>(t, s); }, fill);
  }
  // The stream holds `frames` frames, numbered 0 … frames − 1 (0 when the pre-pass failed or does
  // not run). Every frame below the count must have been queued: pop_data waits for them.
  void mark_end(unsigned frames);
  // The filtered gaps of `frame`; waits until the frames the filter needs have been measured (or
  // the stream has ended). Returns the frame of the last entry the filter used, or 0xFFFFFFFF when
  // no entry exists for it (gap then holds zeros).
  unsigned pop_data(unsigned frame, GAP& gap);

  using History = std::deque<GapEntry>;
  // The filter step: K taps from `first`, the cursor held for −offset taps and at the last entry
  // before `end`. Returns the frame of the entry the cursor ends on.
  unsigned covFilter(History::const_iterator first, History::const_iterator end, int offset, GAP& gap) const;

  // The measurement of one job: a wide search on the quarter-resolution strips, then ±5 pixels
  // around it at full resolution.
  static void measure(ThreadContext& context, const FrameInfo& job, GapEntry& result);

  const std::vector<double>& filterKernel() const { return kernel; }
  GLTK::Vector2i templateStripSize() const { return templateSize; }
  GLTK::Vector2i searchStripSize() const { return searchSize; }

  std::unique_ptr<Processor> processor;

private:
  std::vector<double> kernel;
  GLTK::Vector2i templateSize;
  GLTK::Vector2i searchSize;
  std::mutex mutex;
  History history;  // every measured frame; entries stay for the whole run
  uint32_t firstFrame = 0;
  std::atomic<int32_t> endFrame{-1};
};
