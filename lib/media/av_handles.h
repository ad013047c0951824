// Owning handles for the FFmpeg objects the media classes use: each frees its one object with the
// library's own release call, so no path through the reader or writer can leak or double-free one.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media_detail {

struct InputContextFree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFree {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct BufferPoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

}  // namespace media_detail

using InputContextPtr = std::unique_ptr<AVFormatContext, media_detail::InputContextFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, media_detail::CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, media_detail::PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, media_detail::FrameFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, media_detail::SwsFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, media_detail::SwrFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, media_detail::AudioFifoFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, media_detail::BufferPoolFree>;

// An output format context: it owns its AVIOContext only while the file is open, so the two are
// released together (file first).
class OutputContext {
public:
  OutputContext() = default;
  explicit OutputContext(AVFormatContext* context) : context_(context) {}
  ~OutputContext() { reset(); }
  OutputContext(const OutputContext&) = delete;
  OutputContext& operator=(const OutputContext&) = delete;
  AVFormatContext* get() const { return context_; }
  AVFormatContext* operator->() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }
  void reset(AVFormatContext* context = nullptr) {
    if (context_) {
      if (context_->pb && !(context_->oformat->flags & AVFMT_NOFILE)) avio_closep(&context_->pb);
      avformat_free_context(context_);
    }
    context_ = context;
  }

private:
  AVFormatContext* context_ = nullptr;
};
