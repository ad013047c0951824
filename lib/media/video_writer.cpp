// GLTKVideoWriter on libavformat (MP4 muxer), libavcodec (libx264, libx265, native AAC), libswscale and
// libswresample.
#include "media/video_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "media/frame_scaler.h"
#include "media/media_log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

// These names are only prefixes for log lines, so that an error can be traced to the step that hit
// it.
constexpr const char* kSetupWriter = "-[GLTKVideoWriter setupWriter:outputSize:hasAudio:encodeHEVC:]";
constexpr const char* kStart = "-[GLTKVideoWriter start:startTime:outputSize:hasAudio:encodeHEVC:]";
constexpr const char* kProcessFrame = "-[GLTKVideoWriter processFrame:]";
constexpr const char* kProcessFrameAt = "-[GLTKVideoWriter processFrame:frameTime:]";
constexpr const char* kAllocate = "-[GLTKVideoWriter allcateRenderBuffer]";
constexpr const char* kStop = "-[GLTKVideoWriter stop]";

// Video timestamps are counted at 90 kHz: every common frame rate (23.976 … 60, 29.97 included) has a
// whole number of ticks per frame there.
constexpr AVRational kVideoTimeBase{1, 90000};

// What the encoder takes in: libx264 reads NV12 and planar 4:2:0 directly, libx265 only planar. RGB is
// converted to limited range, which every player expects from a movie made of RGB pictures.
AVPixelFormat encoderInputFormat(AVPixelFormat source, bool hevc) {
  // With H.264 an NV12 source stays NV12 and can skip conversion. With HEVC the same source
  // becomes planar 4:2:0, as does every other format.
  if (source == AV_PIX_FMT_NV12 && !hevc) return AV_PIX_FMT_NV12;
  return AV_PIX_FMT_YUV420P;
}

// Only a layout marked full range stays full range. An unspecified range, such as RGB may carry,
// falls to limited.
AVColorRange encoderRange(const PixelFormat::Layout& layout) {
  return layout.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

}  // namespace

// Everything that belongs to one recording. setupWriter() builds it and discard() destroys it, so
// a writer without one is idle. The two stream pointers are owned by the muxer and are dangling
// once it is reset.
struct GLTKVideoWriter::Output {
  std::string path;
  OutputContext muxer;
  CodecContextPtr video;
  CodecContextPtr audio;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  PacketPtr packet{av_packet_alloc()};

  // Render buffers in the writer's pixel format, and the pictures converted for the encoder.
  std::unique_ptr<PixelBufferPool> renderPool;
  // Each buffer holds one converted picture and returns to the pool when its last reference goes,
  // which may be after the encoder has finished with it.
  BufferPoolPtr convertPool;
  int convertSize = 0;
  std::unique_ptr<FrameScaler> scaler;

  SwrContextPtr resampler;
  // -1 matches no real rate or channel count, so the first audio buffer sets up the resampler.
  int resamplerKey[2] = {-1, -1};  // source rate and channel count
  AudioFifoPtr fifo;
  // Reused from call to call. Its nb_samples is the room it has, not the number of samples last
  // written to it.
  FramePtr resampled{av_frame_alloc()};
  FramePtr audioFrame{av_frame_alloc()};
  // Counted in output samples. The first audio buffer sets it, and after that it advances by the
  // samples encoded.
  int64_t nextAudioPts = AV_NOPTS_VALUE;

  MediaTime startTime = MediaTime::zero();
  // The last timestamp encoded, in 90 kHz ticks, against which the next picture is checked.
  int64_t lastVideoPts = AV_NOPTS_VALUE;
  bool videoFinished = false;
  bool audioFinished = false;
  bool headerWritten = false;
  AVPixelFormat encoderFormat = AV_PIX_FMT_NONE;
  AVColorRange encoderColorRange = AVCOL_RANGE_MPEG;
  ColourDescription colour;  // resolved: what the encoder's stream says

  ~Output() {
    muxer.reset();  // closes the file before anyone unlinks it
  }
};

GLTKVideoWriter::GLTKVideoWriter() { MediaLog::quietLibraries(); }

// Destroying a writer in mid-recording cancels it and removes the partial file.
GLTKVideoWriter::~GLTKVideoWriter() { discard(); }

// Drops the current output and, unless the movie was completed, its file. The path is copied first
// because it lives inside the output, and the status changes last because the test for a partial
// file reads it.
void GLTKVideoWriter::discard() {
  if (!output_) return;
  const bool partial = output_->headerWritten || status_ == kWriting;
  const std::string path = output_->path;
  output_.reset();
  // A file that was never finished would look like a movie to a quick glance but is not one.
  if (partial && status_ != kCompleted) ::unlink(path.c_str());
  if (status_ == kWriting) status_ = kCancelled;
}

// Changes the status only. Both readiness checks then refuse further input, while the output stays
// until stop(), start() or the destructor discards it and deletes the file.
void GLTKVideoWriter::fail() { status_ = kFailed; }

// Builds muxer, encoders, pools and converters in a local Output and hands it to output_ only at
// the end, so an early return frees whatever was made and leaves output_ as it was. Nothing is
// written to the movie yet; start() opens the file.
bool GLTKVideoWriter::setupWriter(const std::string& path, MediaSize outputSize, bool hasAudio, bool encodeHEVC) {
  ::unlink(path.c_str());
  // Creating the file and removing it again tests early whether the path can be written. A file
  // already at that path is gone from here on, even if a later step refuses the settings.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  // Saved at once, because the unlink that follows may overwrite errno.
  const int openError = errno;
  ::unlink(path.c_str());
  if (fd <= 0) {
    if (fd == 0) ::close(fd);
    MediaLog::line(kSetupWriter, "open failed(%d)", fd < 0 ? openError : 0);
    return false;
  }
  ::close(fd);

  auto output = std::make_unique<Output>();
  output->path = path;
  AVFormatContext* muxer = nullptr;
  // The container is named explicitly, so the path's extension does not decide it.
  const int made = avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str());
  if (made < 0 || !muxer || !output->packet || !output->resampled || !output->audioFrame) {
    MediaLog::line(kSetupWriter, "Error: %s", MediaLog::describe(made < 0 ? made : AVERROR(ENOMEM)).c_str());
    return false;
  }
  output->muxer.reset(muxer);

  const PixelFormat::Layout layout = PixelFormat::layoutOf(pixelFormatType_);
  const int width = static_cast<int>(outputSize.width);
  const int height = static_cast<int>(outputSize.height);
  auto refuseVideo = [&](const char* why) {
    MediaLog::line(kSetupWriter, "AVAssetWriter#canAddInput(video) failed.");
    (void)why;
    return false;
  };
  // 4:2:0 stores colour at half the width and height, so both must be even: 1920 × 1080 passes,
  // 1921 × 1080 is refused. Fractions were cut off above, so 1920.5 counts as 1920.
  if (layout.format == AV_PIX_FMT_NONE || !(outputSize.width >= 2 && outputSize.height >= 2) ||
      width > 16384 || height > 16384 || (width % 2) != 0 || (height % 2) != 0)
    return refuseVideo("size or format");

  const AVCodec* codec = avcodec_find_encoder_by_name(encodeHEVC ? "libx265" : "libx264");
  if (!codec) return refuseVideo("encoder");
  output->video.reset(avcodec_alloc_context3(codec));
  AVCodecContext* v = output->video.get();
  if (!v) return refuseVideo("memory");
  output->encoderFormat = encoderInputFormat(layout.format, encodeHEVC);
  output->encoderColorRange = encoderRange(layout);
  v->width = width;
  v->height = height;
  v->pix_fmt = output->encoderFormat;
  v->color_range = output->encoderColorRange;
  // The stream's parameter sets (and the file's 'colr' box) say how the values become colours; libx265
  // writes its VUI colour description only when one of these is specified, which resolved() ensures.
  output->colour = colourDescription_.resolved(height);
  v->colorspace = output->colour.matrix;
  v->color_primaries = output->colour.primaries;
  v->color_trc = output->colour.transfer;
  v->time_base = kVideoTimeBase;
  // This only tells the encoder and the file what rate to expect; the timing of each picture comes
  // from its own timestamp.
  if (expectedFrameRate_ > 0 && std::isfinite(expectedFrameRate_))
    v->framerate = av_d2q(expectedFrameRate_, 1001000);
  // Capped before the cast, so that a huge unsigned rate cannot turn negative.
  v->bit_rate = static_cast<int64_t>(std::min<uint64_t>(videoAverageBitRate_, INT64_MAX));
  // 0 (or less) leaves the interval to the encoder's own default, as the interval of 0 always meant.
  if (keyFrameInterval_ > 0) v->gop_size = keyFrameInterval_;
  // Without B-frames no picture refers to a later one, so packets leave the encoder in
  // presentation order.
  v->max_b_frames = 0;
  // 0 lets the codec choose the number of threads.
  v->thread_count = 0;
  // MP4 keeps the parameter sets in its header instead of repeating them in the packets. The flag
  // has to be set before the encoder is opened.
  if (output->muxer->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (encodeHEVC) {
    av_opt_set(v->priv_data, "preset", kHEVCPreset, 0);
    av_opt_set(v->priv_data, "x265-params", "log-level=error", 0);
  } else {
    av_opt_set(v->priv_data, "preset", kH264Preset, 0);
    av_opt_set(v->priv_data, "profile", h264Profile_.c_str(), 0);
  }
  // Opening must come before the parameters are copied to the stream, since the encoder's header
  // data exists only afterwards.
  if (avcodec_open2(v, codec, nullptr) < 0) return refuseVideo("open");
  output->videoStream = avformat_new_stream(muxer, nullptr);
  if (!output->videoStream || avcodec_parameters_from_context(output->videoStream->codecpar, v) < 0)
    return refuseVideo("stream");
  // A request only: writing the header may choose another time base, which is why drain() rescales
  // every packet.
  output->videoStream->time_base = v->time_base;
  output->videoStream->avg_frame_rate = v->framerate;
  // Apple's players expect HEVC in MP4 under the tag hvc1, while the muxer would otherwise pick
  // hev1.
  if (encodeHEVC) output->videoStream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  output->scaler = std::make_unique<FrameScaler>(width, height, output->encoderFormat, output->encoderColorRange,
                                                 output->colour);
  output->renderPool = std::make_unique<PixelBufferPool>(width, height, pixelFormatType_);
  // The alignment of 64 must equal the one processFrame() uses to lay out the planes, or they
  // would overrun the buffer. A 1920 × 1080 picture takes 2,073,600 bytes of luma and 1,036,800 of
  // chroma, 3,110,400 in all.
  output->convertSize = av_image_get_buffer_size(output->encoderFormat, width, height, 64);
  output->convertPool.reset(av_buffer_pool_init(static_cast<size_t>(output->convertSize), nullptr));
  if (!output->renderPool->isValid() || !output->convertPool) return refuseVideo("pool");

  if (hasAudio) {
    auto refuseAudio = [&] {
      MediaLog::line(kSetupWriter, "AVAssetWriter#canAddInput(audio) failed.");
      return false;
    };
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    const int rate = static_cast<int>(std::lround(audioSampleRate_));
    if (!aac || rate < 1 || audioNumberOfChannels_ < 1 || audioNumberOfChannels_ > 8) return refuseAudio();
    output->audio.reset(avcodec_alloc_context3(aac));
    AVCodecContext* a = output->audio.get();
    if (!a) return refuseAudio();
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = rate;
    av_channel_layout_default(&a->ch_layout, audioNumberOfChannels_);
    a->bit_rate = static_cast<int64_t>(std::min<uint64_t>(audioEncoderBitRate_, INT64_MAX));
    // One tick is one sample, so audio timestamps are plain sample counts.
    a->time_base = AVRational{1, rate};
    if (output->muxer->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(a, aac, nullptr) < 0) return refuseAudio();
    output->audioStream = avformat_new_stream(muxer, nullptr);
    if (!output->audioStream || avcodec_parameters_from_context(output->audioStream->codecpar, a) < 0)
      return refuseAudio();
    output->audioStream->time_base = a->time_base;
    // The frame size is known only once the encoder is open. Four frames are just the starting
    // room, 4096 samples per channel for frames of 1024; the FIFO grows when more is written.
    output->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, audioNumberOfChannels_, a->frame_size * 4));
    if (!output->fifo) return refuseAudio();
  }

  output_ = std::move(output);
  return true;
}

// Drops any unfinished recording, builds the new output, then opens the file and writes its
// header. The status becomes Writing only when all of that worked, and until then no picture or
// sound is accepted.
bool GLTKVideoWriter::start(const std::string& path, MediaTime startTime, MediaSize outputSize, bool hasAudio,
                            bool encodeHEVC) {
  discard();
  status_ = kUnknown;
  if (!setupWriter(path, outputSize, hasAudio, encodeHEVC)) return false;
  Output& o = *output_;
  // Picture and audio times are taken relative to this; an invalid start time counts as zero.
  o.startTime = startTime.isValid() ? startTime : MediaTime::zero();
  int result = avio_open(&o.muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (result >= 0) {
    AVDictionary* options = nullptr;
    // Moves the index in front of the media data when the trailer is written, so playback can
    // begin before the whole file has arrived.
    if (moovFirst_) av_dict_set(&options, "movflags", "+faststart", 0);
    result = avformat_write_header(o.muxer.get(), &options);
    av_dict_free(&options);
    // Set even when the header failed, because the file exists by now and discard() must remove
    // it.
    o.headerWritten = true;
  }
  if (result < 0) {
    // The writer would only fail later; say now why nothing can be written.
    MediaLog::line(kStart, "Error: %s", MediaLog::describe(result).c_str());
    status_ = kFailed;
    discard();
    return false;
  }
  status_ = kWriting;
  return true;
}

bool GLTKVideoWriter::isReadyForMoreFrame() const {
  return status_ == kWriting && output_ && output_->video && !output_->videoFinished;
}

bool GLTKVideoWriter::isReadyForMoreAudio() const {
  return status_ == kWriting && output_ && output_->audio && !output_->audioFinished;
}

// Null unless pictures are being accepted. The buffer has the output size and the writer's pixel
// format, and is meant to be filled and passed to processFrame() with its time.
PixelBufferRef GLTKVideoWriter::allcateRenderBuffer() {
  if (!isReadyForMoreFrame()) return nullptr;
  int code = 0;
  PixelBufferRef buffer = output_->renderPool->create(&code);
  if (!buffer) MediaLog::line(kAllocate, "CVPixelBufferPoolCreatePixelBuffer failed(%d).", code);
  return buffer;
}

bool GLTKVideoWriter::processFrame(const RenderBlock& block) {
  if (!block || !isReadyForMoreFrame()) return false;
  int code = 0;
  PixelBufferRef buffer = output_->renderPool->create(&code);
  if (!buffer) {
    MediaLog::line(kProcessFrame, "CVPixelBufferPoolCreatePixelBuffer failed(%d).", code);
    return false;
  }
  // The block draws into the buffer and returns the time to show it at. A time that is not numeric
  // or does not increase makes the append below fail.
  const MediaTime time = block(buffer);
  if (!processFrame(buffer, time)) {
    MediaLog::line(kProcessFrame, "Problem appending pixel buffer at time: %0.3f", time.seconds());
    return false;
  }
  return true;
}

// Turns the time into a timestamp, brings the picture into the encoder's format if needed, and
// encodes it. A refused time returns false but leaves the writer usable; an encoder or muxer error
// ends the recording as Failed.
bool GLTKVideoWriter::processFrame(const PixelBufferRef& buffer, MediaTime frameTime) {
  if (!buffer || !isReadyForMoreFrame() || !frameTime.isNumeric()) return false;
  Output& o = *output_;
  const MediaTime relative = frameTime - o.startTime;
  if (relative.value < 0) return true;  // before the session start: not part of the output
  // With a start time of 2 s, a picture at 2.5 s gets 0.5 × 90000 = 45000.
  const int64_t pts = relative.toAV(kVideoTimeBase);
  if (o.lastVideoPts != AV_NOPTS_VALUE && pts <= o.lastVideoPts) return false;  // times must increase

  const AVFrame* source = buffer->frame();
  FramePtr frame(av_frame_alloc());
  FramePtr untagged;
  if (!frame) return false;
  if (source->colorspace == AVCOL_SPC_UNSPECIFIED) {
    // A render buffer says nothing about its matrix: it holds the output's.
    untagged.reset(av_frame_alloc());
    if (!untagged || av_frame_ref(untagged.get(), source) < 0) return false;
    o.colour.tag(untagged.get());
    source = untagged.get();
  }
  AVCodecContext* v = o.video.get();
  // The picture goes to the encoder without a copy only if format, size, range and matrix all
  // agree. A limited-range NV12 buffer of the output's size and matrix qualifies for H.264; a BGRA
  // one is always converted.
  const bool direct = source->format == o.encoderFormat && source->width == v->width && source->height == v->height &&
                      (source->color_range == AVCOL_RANGE_JPEG) == (o.encoderColorRange == AVCOL_RANGE_JPEG) &&
                      source->colorspace == o.colour.matrix;
  if (direct) {
    if (av_frame_ref(frame.get(), source) < 0) return false;
  } else {
    frame->buf[0] = av_buffer_pool_get(o.convertPool.get());
    if (!frame->buf[0]) return false;
    frame->format = o.encoderFormat;
    frame->width = v->width;
    frame->height = v->height;
    frame->color_range = o.encoderColorRange;
    if (av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, o.encoderFormat, v->width, v->height,
                             64) < 0)
      return false;
    if (o.scaler->scale(source, frame.get()) < 0) return false;
  }
  frame->pts = pts;
  // A decoded source carries its own picture type, which the encoder would take as an order;
  // cleared, the encoder decides where key frames go.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  frame->color_range = o.encoderColorRange;
  o.colour.tag(frame.get());
  if (!encodeVideo(frame.get())) return false;
  o.lastVideoPts = pts;
  return true;
}

// Moves every packet the encoder has ready into the file. It follows each send: EAGAIN means the
// encoder wants more input, EOF that it has been flushed, and both are normal ends.
bool GLTKVideoWriter::drain(AVCodecContext* encoder, AVStream* stream) {
  Output& o = *output_;
  for (;;) {
    const int got = avcodec_receive_packet(encoder, o.packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    av_packet_rescale_ts(o.packet.get(), encoder->time_base, stream->time_base);
    o.packet->stream_index = stream->index;
    // The muxer takes over the packet's data and leaves the packet blank, so one packet serves the
    // whole recording. It also orders the audio and video packets by time.
    if (av_interleaved_write_frame(o.muxer.get(), o.packet.get()) < 0) return false;
  }
}

bool GLTKVideoWriter::encodeVideo(AVFrame* frame) {
  Output& o = *output_;
  if (avcodec_send_frame(o.video.get(), frame) < 0 || !drain(o.video.get(), o.videoStream)) {
    fail();
    return false;
  }
  return true;
}

// Resamples 16-bit PCM to the encoder's format, queues it in the FIFO and encodes the full frames.
// False means only that no buffer was given or audio is not being accepted. A failure inside
// returns true and sets the status, so the next call is refused.
bool GLTKVideoWriter::processAudio(const SampleBufferRef& buffer) {
  if (!buffer || !isReadyForMoreAudio()) return false;
  if (isAudioAheadMarker(buffer)) return true;
  Output& o = *output_;
  AVCodecContext* a = o.audio.get();
  const AVFrame* in = buffer->frame();
  if (!buffer->samples() || buffer->frameCount() == 0) return true;

  if (o.nextAudioPts == AV_NOPTS_VALUE) {
    const MediaTime relative = buffer->presentationTime() - o.startTime;
    // With a start time of 2 s, a first buffer at 2.5 s and 48000 Hz begin the sound at sample
    // 24000. Later buffers follow on directly, without their own times being read.
    o.nextAudioPts = relative.isNumeric() && relative.value > 0 ? relative.toAV(a->time_base) : 0;
  }
  const int key[2] = {in->sample_rate, in->ch_layout.nb_channels};
  // A source whose rate or channel count changes midway gets a new resampler; otherwise the old
  // one carries its filter state across buffers.
  if (!o.resampler || !std::equal(key, key + 2, o.resamplerKey)) {
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &a->ch_layout, a->sample_fmt, a->sample_rate, const_cast<AVChannelLayout*>(&in->ch_layout), AV_SAMPLE_FMT_S16,
                            in->sample_rate, 0, nullptr) < 0) {
      fail();
      return true;
    }
    o.resampler.reset(s);
    if (swr_init(s) < 0) {
      o.resampler.reset();
      fail();
      return true;
    }
    std::copy(key, key + 2, o.resamplerKey);
  }
  // An upper bound that includes samples still held in the filter: 1024 samples going from 44100
  // to 48000 Hz need room for at least 1115.
  const int capacity = swr_get_out_samples(o.resampler.get(), in->nb_samples);
  if (capacity > 0 && o.resampled->nb_samples < capacity) {
    // Unreferencing also clears the format, rate and layout, so they are set again before the
    // larger buffer is allocated. A smaller need reuses the frame as it is.
    av_frame_unref(o.resampled.get());
    o.resampled->format = a->sample_fmt;
    o.resampled->nb_samples = capacity;
    o.resampled->sample_rate = a->sample_rate;
    if (av_channel_layout_copy(&o.resampled->ch_layout, &a->ch_layout) < 0 ||
        av_frame_get_buffer(o.resampled.get(), 0) < 0) {
      fail();
      return true;
    }
  }
  const int converted = swr_convert(o.resampler.get(), o.resampled->data, o.resampled->nb_samples,
                                    const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
  if (converted < 0 || (converted > 0 && av_audio_fifo_write(o.fifo.get(), reinterpret_cast<void**>(o.resampled->data),
                                                             converted) < converted)) {
    fail();
    return true;
  }
  // The append's outcome is not the caller's business here; a failed encoder shows in stop().
  encodeAudioFifo(false);
  return true;
}

// Cuts the FIFO into the encoder's fixed frame size. With 2500 samples queued and frames of 1024,
// two frames go out and 452 samples wait; with flush set they go out as a short frame, which the
// encoder accepts only as the last.
bool GLTKVideoWriter::encodeAudioFifo(bool flush) {
  Output& o = *output_;
  AVCodecContext* a = o.audio.get();
  const int frameSize = a->frame_size > 0 ? a->frame_size : 1024;
  while (av_audio_fifo_size(o.fifo.get()) >= frameSize || (flush && av_audio_fifo_size(o.fifo.get()) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(o.fifo.get()));
    AVFrame* f = o.audioFrame.get();
    // The encoder may still hold the previous frame's data, so each round gets a buffer of its
    // own.
    av_frame_unref(f);
    f->format = a->sample_fmt;
    f->nb_samples = n;
    f->sample_rate = a->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &a->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0 ||
        av_audio_fifo_read(o.fifo.get(), reinterpret_cast<void**>(f->data), n) < n) {
      fail();
      return false;
    }
    f->pts = o.nextAudioPts;
    o.nextAudioPts += n;
    if (avcodec_send_frame(a, f) < 0 || !drain(a, o.audioStream)) {
      fail();
      return false;
    }
  }
  return true;
}

// Finishes the movie in a fixed order: rest of the audio, rest of the video, trailer, closing the
// file. After the first failure the remaining steps are skipped and discard() deletes the file. A
// second call returns false, since the output is gone.
bool GLTKVideoWriter::stop() {
  if (!output_) return false;
  Output& o = *output_;
  o.videoFinished = true;
  o.audioFinished = true;
  if (status_ == kWriting) {
    bool ok = true;
    if (o.audio) {
      if (o.resampler && o.nextAudioPts != AV_NOPTS_VALUE) {
        // What the resampler still holds (its filter delay) belongs to the end of the sound.
        const int tail = swr_get_out_samples(o.resampler.get(), 0);
        if (tail > 0 && o.resampled->nb_samples >= tail) {
          // Null input makes the resampler give out what it holds without taking in more.
          const int n = swr_convert(o.resampler.get(), o.resampled->data, o.resampled->nb_samples, nullptr, 0);
          if (n > 0) av_audio_fifo_write(o.fifo.get(), reinterpret_cast<void**>(o.resampled->data), n);
        }
      }
      ok = status_ == kWriting && encodeAudioFifo(true);
      // A null frame tells the encoder that the input has ended, and drain() then runs until EOF.
      ok = ok && avcodec_send_frame(o.audio.get(), nullptr) >= 0 && drain(o.audio.get(), o.audioStream);
    }
    ok = ok && avcodec_send_frame(o.video.get(), nullptr) >= 0 && drain(o.video.get(), o.videoStream);
    ok = ok && av_write_trailer(o.muxer.get()) >= 0;
    // Closing writes out the last buffered bytes, so a full disk may show only here; the movie
    // counts as completed only if this succeeds too.
    if (ok) ok = avio_closep(&o.muxer->pb) >= 0;
    status_ = ok ? kCompleted : kFailed;
    if (!ok) MediaLog::line(kStop, "Error: the movie could not be finished.");
  }
  const bool completed = status_ == kCompleted;
  discard();
  return completed;
}
