// The gap processor: strip sizes, the kernel message, frame-ordered history, the temporal filter at
// the start, the middle and the end of a stream, mark_end releasing a waiting pop_data, and a
// producer/consumer run through real workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "stitcher/analysis/gap_filter.h"
#include "stitcher/analysis/gap_processor_async.h"

namespace {

GLTK::Vector2i vec(int x, int y) {
  GLTK::Vector2i v;
  v.x = x;
  v.y = y;
  return v;
}

GapProcessorAsync::GapEntry entry(int frame, double value) {
  GapProcessorAsync::GapEntry e;
  e.frame = frame;
  for (int k = 0; k < 14; ++k) {
    e.x[k] = value + k;
    e.y[k] = -value;
  }
  return e;
}

GapProcessorAsync::GapEntry endMarker() { return GapProcessorAsync::GapEntry{}; }

// The gaps of the whole stream filtered at once, the reference the per-frame filter must match.
std::vector<double> reference(const std::vector<double>& values, bool is30Hz) {
  std::vector<double> kernel, out;
  if (is30Hz)
    kernelForDuridez30(kernel);
  else
    kernelForDuridez(kernel);
  covFilter<double>(values, kernel, out);
  return out;
}

}  // namespace

TEST(GapProcessor, StripSizesScaleWithWidth) {
  struct Case {
    unsigned width;
    int templateHeight, searchHeight;
  } cases[] = {{2048, 36, 72}, {1920, 33, 67}, {3840, 67, 135}, {1024, 18, 36}};
  for (const Case& c : cases) {
    GapProcessorAsync p(c.width, 36, 72);
    EXPECT_EQ(p.templateStripSize().x, static_cast<int>(c.width));
    EXPECT_EQ(p.templateStripSize().y, c.templateHeight) << c.width;
    EXPECT_EQ(p.searchStripSize().x, static_cast<int>(c.width));
    EXPECT_EQ(p.searchStripSize().y, c.searchHeight) << c.width;
  }
  GapProcessorAsync::FrameInfo job(vec(1920, 33), vec(1920, 67));
  EXPECT_EQ(job.smallWidth, 480);
  EXPECT_EQ(job.smallTemplateHeight, 8);
  EXPECT_EQ(job.smallSearchHeight, 16);
  EXPECT_EQ(job.searchPixels - job.templatePixels, 1920 * 33);
  EXPECT_EQ(job.smallSearchPixels - job.smallTemplatePixels, 480 * 8);
}

TEST(GapProcessor, KernelChoiceIsAnnounced) {
  GapProcessorAsync p(2048, 36, 72);
  testing::internal::CaptureStdout();
  p.setFilterKernel(false);
  p.setFilterKernel(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "using 15Hz GAP filter / 71 tap.\nusing 30Hz GAP filter / 301 tap.\n");
  EXPECT_EQ(p.filterKernel().size(), 301u);
}

TEST(GapProcessor, AtLeastOneWorker) {
  for (int threads : {0, -3}) {
    GapProcessorAsync p(256, 36, 72);
    p.start(threads, -1);
    EXPECT_EQ(p.processor->threadCount(), 1u) << threads;
  }
  GapProcessorAsync capped(256, 36, 72);
  capped.start(8, 3);
  EXPECT_EQ(capped.processor->threadCount(), 3u);
}

// Results taken straight into the result queue, in any order: the history comes out in frame order
// and every frame's filtered gaps equal the whole-stream filter (a step in the middle).
TEST(GapProcessor, StepInputIsSmoothedLikeTheWholeStreamFilter) {
  for (bool is30Hz : {true, false}) {
    const int frames = 700;
    std::vector<double> values(frames);
    for (int f = 0; f < frames; ++f) values[static_cast<size_t>(f)] = f < 350 ? 0.0 : 10.0;
    const std::vector<double> expected = reference(values, is30Hz);

    GapProcessorAsync p(2048, 36, 72);
    testing::internal::CaptureStdout();
    p.setFilterKernel(is30Hz);
    testing::internal::GetCapturedStdout();
    // Pairs finish swapped (frame 7 before 6, and so on).
    for (int f = 0; f < frames; f += 2) {
      if (f + 1 < frames) p.processor->resultQueue().push(f + 1, entry(f + 1, values[static_cast<size_t>(f) + 1]));
      p.processor->resultQueue().push(f, entry(f, values[static_cast<size_t>(f)]));
    }
    p.mark_end(frames);
    p.processor->resultQueue().push_back(endMarker());

    const int half = is30Hz ? 150 : 35;
    for (int f = 0; f < frames; ++f) {
      GapProcessorAsync::GAP gap;
      const unsigned last = p.pop_data(static_cast<unsigned>(f), gap);
      EXPECT_EQ(last, static_cast<unsigned>(std::min(f + half, frames - 1))) << f;
      EXPECT_EQ(gap.size.x, 2048);
      EXPECT_EQ(gap.size.y, 36);
      for (int k : {0, 13}) EXPECT_NEAR(gap.x[k], expected[static_cast<size_t>(f)] + k, 1e-9) << f;
      EXPECT_NEAR(gap.y[5], -expected[static_cast<size_t>(f)], 1e-9) << f;
    }
  }
}

TEST(GapProcessor, FirstFrameWaitsForHalfAKernelAhead) {
  GapProcessorAsync p(2048, 36, 72);  // 301 taps: frame 0 needs frames 0 … 150
  auto& results = p.processor->resultQueue();
  for (int f = 0; f < 150; ++f) results.push(f, entry(f, f));
  std::atomic<bool> done{false};
  GapProcessorAsync::GAP gap;
  unsigned last = 0;
  std::thread consumer([&] {
    last = p.pop_data(0, gap);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  results.push(150, entry(150, 150));
  consumer.join();
  EXPECT_EQ(last, 150u);
  // Frame 0's entry carries the first 151 taps; frames 1 … 150 one tap each.
  const std::vector<double>& k = p.filterKernel();
  double expected = 0;
  for (int i = 151; i < 301; ++i) expected += k[static_cast<size_t>(i)] * (i - 150);
  EXPECT_NEAR(gap.x[0], expected, 1e-9);
}

TEST(GapProcessor, LastFrameRepeatsTheLastEntry) {
  GapProcessorAsync p(2048, 36, 72);
  const int frames = 400;
  for (int f = 0; f < frames; ++f) p.processor->resultQueue().push(f, entry(f, f));
  p.mark_end(frames);
  p.processor->resultQueue().push_back(endMarker());
  GapProcessorAsync::GAP gap;
  const unsigned n = frames - 1;
  EXPECT_EQ(p.pop_data(n, gap), n);
  const std::vector<double>& k = p.filterKernel();
  double expected = 0;
  for (int i = 0; i < 301; ++i) expected += k[static_cast<size_t>(i)] * std::min<int>(static_cast<int>(n) - 150 + i, static_cast<int>(n));
  EXPECT_NEAR(gap.x[0], expected, 1e-9);
  // A frame past the end of a short stream takes the last entry throughout.
  EXPECT_EQ(p.pop_data(n + 500, gap), n);
  double taps = 0;
  for (double c : k) taps += c;
  EXPECT_NEAR(gap.x[0], n * taps, 1e-9);
}

TEST(GapProcessor, MarkEndReleasesAWaitingConsumer) {
  // A pre-pass that fails before its first frame calls mark_end(0): the consumer's wait ends and
  // it gets zero gaps.
  GapProcessorAsync p(256, 36, 72);
  p.start(2, -1);
  std::atomic<bool> done{false};
  unsigned last = 0;
  GapProcessorAsync::GAP gap;
  gap.x[3] = 99;
  std::thread consumer([&] {
    last = p.pop_data(0, gap);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  p.mark_end(0);
  consumer.join();
  EXPECT_EQ(last, 0xFFFFFFFFu);
  EXPECT_EQ(gap.x[3], 0.0);
  EXPECT_EQ(gap.size.x, 256);
}

TEST(GapProcessor, FewerFramesThanAskedEndsAtTheLastOne) {
  // Ten real jobs through the workers, the end marked after them; asking for frame 50 waits only
  // for those ten and returns the last one's gaps.
  GapProcessorAsync p(vec(256, 8), vec(256, 16));
  p.start(3, -1);
  std::mt19937 rng(5);
  for (int f = 0; f < 10; ++f)
    p.push_job([&](GapProcessorAsync::FrameInfo& job) {
      for (int i = 0; i < 256 * 24; ++i) job.templatePixels[i] = static_cast<uint8_t>(rng());
      job.frame = f;
    });
  p.mark_end(10);
  GapProcessorAsync::GAP gap;
  EXPECT_EQ(p.pop_data(50, gap), 9u);
  EXPECT_EQ(p.pop_data(3, gap), 9u);  // 3 + 150 is past the end too
}

// Producer and consumer on their own threads and eight workers measuring real (small) strips: every
// frame arrives once and in order, nothing deadlocks, and the history matches the frame count.
TEST(GapProcessor, ProducerWorkersConsumerRun) {
  const int frames = 2000;
  GapProcessorAsync p(vec(224, 8), vec(224, 16));
  testing::internal::CaptureStdout();
  p.setFilterKernel(false);
  testing::internal::GetCapturedStdout();
  p.start(8, -1);
  std::thread producer([&] {
    std::mt19937 rng(11);
    for (int f = 0; f < frames; ++f) {
      p.push_job([&](GapProcessorAsync::FrameInfo& job) {
        // Strips of random size of texture make the job durations vary.
        const int textured = static_cast<int>(rng() % (224 * 24));
        for (int i = 0; i < textured; ++i) job.templatePixels[i] = static_cast<uint8_t>(rng());
        job.frame = f;
      });
    }
    p.mark_end(frames);
  });
  unsigned previous = 0;
  for (int f = 0; f < frames; ++f) {
    GapProcessorAsync::GAP gap;
    const unsigned last = p.pop_data(static_cast<unsigned>(f), gap);
    EXPECT_EQ(last, static_cast<unsigned>(std::min(f + 35, frames - 1)));
    EXPECT_GE(last, previous);
    previous = last;
  }
  producer.join();
}
