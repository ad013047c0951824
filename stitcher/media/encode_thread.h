// The writer on a thread of its own, so that the next picture is drawn while the last one is encoded.
// Pictures and audio are written in the order they were queued; at most `capacity` wait (the queue is a
// ring made once: no buffering without bound, no allocation per item). Once a write has failed, the
// rest are dropped and every push says so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/sample_buffer.h"
#include "media/video_writer.h"

class EncodeThread {
public:
  EncodeThread(GLTKVideoWriter& writer, size_t capacity);
  ~EncodeThread();
  EncodeThread(const EncodeThread&) = delete;
  EncodeThread& operator=(const EncodeThread&) = delete;

  // Queue a picture or an audio buffer, waiting while the queue is full. False once a write has failed.
  bool pushFrame(PixelBufferRef buffer, MediaTime time);
  bool pushAudio(SampleBufferRef buffer);
  // Writes what is queued and ends the thread; false when any write failed. The writer is then the
  // caller's again.
  bool finish();
  bool failed() const { return failed_.load(std::memory_order_acquire); }

private:
  struct Item {
    PixelBufferRef frame;
    SampleBufferRef audio;
    MediaTime time;
  };
  bool push(Item item);
  void run();

  GLTKVideoWriter& writer_;
  std::vector<Item> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::thread thread_;
};
