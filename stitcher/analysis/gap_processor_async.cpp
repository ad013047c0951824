// The gap workers' job, the frame-ordered history and the temporal filter.
#include "stitcher/analysis/gap_processor_async.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "gltk/console.h"
#include "stitcher/analysis/gap_filter.h"

namespace {

// Turns queued pairs of seam strips into smoothed gaps per frame. Worker threads run measure on
// the jobs and the processor's result queue collects the entries; pop_data moves them in frame
// order into the history, and covFilter weights the window around the wanted frame with the
// kernel. endFrame, set by mark_end and cleared by init, cuts that window at the end of the
// stream. The mutex protects history and kernel, while endFrame is atomic.
constexpr unsigned kNoEntry = 0xFFFFFFFFu;

GLTK::Vector2i size(int32_t x, int32_t y) {
  GLTK::Vector2i v;
  v.x = x;
  v.y = y;
  return v;
}

}  // namespace

// The strip pointers reach into the job's own vectors. Negative sizes count as 0, the quarter
// sizes round down (1023 becomes 255), and the pixels start at zero.
GapProcessorAsync::FrameInfo::FrameInfo(GLTK::Vector2i templateSize, GLTK::Vector2i searchSize)
    : width(std::max(templateSize.x, 0)),
      templateHeight(std::max(templateSize.y, 0)),
      searchHeight(std::max(searchSize.y, 0)),
      smallWidth(width / 4),
      smallTemplateHeight(templateHeight / 4),
      smallSearchHeight(searchHeight / 4) {
  const size_t w = static_cast<size_t>(width);
  pixels.assign(w * static_cast<size_t>(templateHeight + searchHeight), 0);
  templatePixels = pixels.data();
  searchPixels = pixels.data() + w * static_cast<size_t>(templateHeight);
  const size_t sw = static_cast<size_t>(smallWidth);
  smallPixels.assign(sw * static_cast<size_t>(smallTemplateHeight + smallSearchHeight), 0);
  smallTemplatePixels = smallPixels.data();
  smallSearchPixels = smallPixels.data() + sw * static_cast<size_t>(smallTemplateHeight);
}

// Width 4096 with 20 units gives 20 · 2 = 40 rows; fractions are cut off.
GapProcessorAsync::GapProcessorAsync(unsigned width, unsigned templateUnits, unsigned searchUnits)
    : GapProcessorAsync(size(static_cast<int32_t>(width),
                             static_cast<int32_t>(static_cast<float>(templateUnits) * (static_cast<float>(width) / 2048.0f))),
                        size(static_cast<int32_t>(width),
                             static_cast<int32_t>(static_cast<float>(width) / 2048.0f * static_cast<float>(searchUnits)))) {}

GapProcessorAsync::GapProcessorAsync(GLTK::Vector2i templateSize_, GLTK::Vector2i searchSize_)
    : processor(std::make_unique<Processor>(nullptr, &GapProcessorAsync::measure, nullptr)),
      templateSize(templateSize_),
      searchSize(searchSize_) {
  // A processor whose owner forgot the kernel still smooths rather than returning zeros.
  kernelForDuridez30(kernel);
  init();
}

// `processor` is declared first and would by default be destroyed last; the reset ends it while
// the other members still exist.
GapProcessorAsync::~GapProcessorAsync() { processor.reset(); }

void GapProcessorAsync::init() {
  std::lock_guard<std::mutex> lock(mutex);
  history.clear();
  firstFrame = 0;
  endFrame.store(-1, std::memory_order_release);
}

void GapProcessorAsync::setFilterKernel(bool is30Hz) {
  int taps = 0;
  {
    // pop_data reads the kernel under this mutex, so the call blocks while pop_data is waiting for
    // a frame.
    std::lock_guard<std::mutex> lock(mutex);
    if (is30Hz)
      kernelForDuridez30(kernel);
    else
      kernelForDuridez(kernel);
    taps = static_cast<int>(kernel.size());
  }
  GLTK::Console::out(is30Hz ? L"using 30Hz GAP filter / %d tap.\n" : L"using 15Hz GAP filter / %d tap.\n", taps);
}

void GapProcessorAsync::measure(ThreadContext& context, const FrameInfo& job, GapEntry& result) {
  std::vector<dynamicStitchLib::Gap> gaps(kBlocks);
  context.stitch.detectGap(job.smallWidth, job.smallTemplateHeight, job.smallTemplatePixels, job.smallWidth,
                           job.smallSearchHeight, job.smallSearchPixels, gaps, 0);
  // A quarter-resolution gap of 3 becomes the centre 12, and the second pass tries 7 … 17 around
  // it, within its own limit.
  for (dynamicStitchLib::Gap& g : gaps) {
    g.x *= 4;
    g.y *= 4;
  }
  context.stitch.detectGap(job.width, job.templateHeight, job.templatePixels, job.width, job.searchHeight,
                           job.searchPixels, gaps, 5);
  result.frame = job.frame;
  for (int k = 0; k < kBlocks; ++k) {
    result.x[k] = gaps[static_cast<size_t>(k)].x;
    result.y[k] = gaps[static_cast<size_t>(k)].y;
  }
}

void GapProcessorAsync::mark_end(unsigned frames) {
  // Capped so that the cast cannot turn a huge count negative, which would read as no end yet.
  const int32_t count = static_cast<int32_t>(std::min<unsigned>(frames, std::numeric_limits<int32_t>::max()));
  // Published before the end job is queued: whoever receives the end marker sees the count.
  endFrame.store(count, std::memory_order_release);
  processor->push_job([] { return std::make_unique<FrameInfo>(); }, [](FrameInfo& job) { job.frame = -1; });
}

unsigned GapProcessorAsync::pop_data(unsigned frame, GAP& gap) {
  std::lock_guard<std::mutex> lock(mutex);
  gap = GAP{};
  gap.size = templateSize;
  if (frame < firstFrame) return kNoEntry;

  // With 301 taps half is 150: frame 10 wants −140 … 160, and a stream of 100 frames lowers the
  // top to 99.
  const int64_t half = static_cast<int64_t>(kernel.size() / 2);
  const int64_t low = static_cast<int64_t>(frame) - half;
  const int64_t start = std::max<int64_t>(low, 0);
  int64_t high = static_cast<int64_t>(frame) + half;
  const int32_t end = endFrame.load(std::memory_order_acquire);
  if (end >= 0 && end - 1 < high) high = end - 1;

  int64_t next = history.empty() ? 0 : static_cast<int64_t>(history.back().frame) + 1;
  while (high >= next) {
    GapEntry entry;
    if (processor->resultQueue().pop(static_cast<int32_t>(next), entry)) {
      history.push_back(entry);
      next = static_cast<int64_t>(entry.frame) + 1;
    } else {
      // With no entry for `next`, the window shrinks to the last frame of the stream. If no end is
      // published, −1 makes high −2 and the loop stops.
      high = static_cast<int64_t>(endFrame.load(std::memory_order_acquire)) - 1;
    }
  }

  if (history.empty()) return kNoEntry;
  // History runs without holes from its first frame, so the window's first entry is found by
  // position; a window that starts past the last entry (the stream ended early) takes the last.
  const int64_t position = std::clamp<int64_t>(start - history.front().frame, 0,
                                               static_cast<int64_t>(history.size()) - 1);
  const int offset = static_cast<int>(std::min<int64_t>(low, 0));
  return covFilter(history.cbegin() + position, history.cend(), offset, gap);
}

unsigned GapProcessorAsync::covFilter(History::const_iterator first, History::const_iterator end, int offset,
                                      GAP& gap) const {
  History::const_iterator cursor = first;
  const int taps = static_cast<int>(kernel.size());
  for (int i = 0; i < taps; ++i) {
    const double c = kernel[static_cast<size_t>(i)];
    for (int k = 0; k < kBlocks; ++k) {
      // Adds to what `gap` holds, so the caller must pass it zeroed, as pop_data does.
      gap.x[k] += cursor->x[k] * c;
      gap.y[k] += cursor->y[k] * c;
    }
    // For frame 10 and 301 taps the offset is −140: the cursor first moves after tap 140, which
    // puts the centre tap 150 on frame 10. At the last entry it stays, repeating that entry for
    // the remaining taps.
    if (offset + i >= 0 && std::next(cursor) != end) ++cursor;
  }
  return static_cast<unsigned>(cursor->frame);
}
