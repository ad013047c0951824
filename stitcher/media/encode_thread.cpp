#include "stitcher/media/encode_thread.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "media/media_log.h"

namespace {
constexpr const char* kEncodeThread = "-[GLTKVideoTranscoder encodeThread]";
}  // namespace

EncodeThread::EncodeThread(GLTKVideoWriter& writer, size_t capacity)
    : writer_(writer), ring_(std::max<size_t>(1, capacity)) {
  try {
    thread_ = std::thread(&EncodeThread::run, this);
  } catch (const std::system_error& e) {
    // Nothing can be encoded: the first push is refused and the run ends as for a failed writer.
    MediaLog::line(kEncodeThread, "the encoding thread could not be started (%s).", e.what());
    failed_.store(true, std::memory_order_release);
  }
}

EncodeThread::~EncodeThread() { finish(); }

bool EncodeThread::pushFrame(PixelBufferRef buffer, MediaTime time) {
  return push(Item{std::move(buffer), nullptr, time});
}

bool EncodeThread::pushAudio(SampleBufferRef buffer) { return push(Item{nullptr, std::move(buffer), MediaTime::zero()}); }

bool EncodeThread::push(Item item) {
  std::unique_lock<std::mutex> lock(mutex_);
  notFull_.wait(lock, [&] { return count_ < ring_.size() || failed() || closing_; });
  if (failed() || closing_) return false;
  ring_[(head_ + count_) % ring_.size()] = std::move(item);
  ++count_;
  notEmpty_.notify_one();
  return true;
}

bool EncodeThread::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  if (thread_.joinable()) thread_.join();
  return !failed();
}

void EncodeThread::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      notEmpty_.wait(lock, [&] { return count_ > 0 || closing_; });
      if (count_ == 0) return;  // closing and drained
      item = std::move(ring_[head_]);
      head_ = (head_ + 1) % ring_.size();
      --count_;
    }
    notFull_.notify_one();
    if (failed()) continue;  // drop the rest
    // As on the calling thread: a picture the writer turns down is reported and left out; only a writer
    // that has failed (it will never be ready again) ends the run.
    if (item.frame) {
      if (!writer_.processFrame(item.frame, item.time)) {
        MediaLog::line(kEncodeThread, "Problem appending pixel buffer at time: %0.3f", item.time.seconds());
      }
    } else if (item.audio) {
      writer_.processAudio(item.audio);
    }
    if (writer_.status() != GLTKVideoWriter::kWriting) {
      failed_.store(true, std::memory_order_release);
      const std::lock_guard<std::mutex> lock(mutex_);
      notFull_.notify_all();
    }
  }
}
