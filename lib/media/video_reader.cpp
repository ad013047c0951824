// GLTKVideoReader on libavformat, libavcodec, libswscale and libswresample. Pictures and sound are read
// through two demuxers over the same file, so that either side can run ahead of the other by any amount
// without queueing the other side's packets.
#include "media/video_reader.h"

#include <cmath>

#include "media/audio_mix_reader.h"
#include "media/av_handles.h"
#include "media/frame_scaler.h"
#include "media/media_log.h"

namespace {

// Plays a movie file out as scaled pictures and mixed sound, one item per call. start() opens a
// Pass, sets up audio and video and seeks to the time range; after that loadNextFrame and
// loadNextAudio each pull from their own demuxer and hand the result to a block. The two sides
// meet in the current times, which hold the sound back when it runs too far ahead, and in status_,
// which becomes completed once both have ended. A failure on either side stops both, since they
// read only while status_ is kReading. The strings here are the operation names put before log
// lines.
constexpr const char* kDescribe = "-[GLTKVideoReader describeSource:size:duration:nominalFrameRate:]";
constexpr const char* kStart = "-[GLTKVideoReader start:playSize:timeRange:]";
constexpr const char* kSetupFrame = "-[GLTKVideoReader setupFrameReader]";
constexpr const char* kSetupAudio = "-[GLTKVideoReader setupAudioReader]";
constexpr const char* kLoadFrame = "-[GLTKVideoReader loadNextFrame:]";
constexpr const char* kLoadAudio = "-[GLTKVideoReader loadNextAudio:onLoad:]";

// A first picture that has not come out after this many packets is not going to.
constexpr int kMaxPacketsForFirstPicture = 600;

// Only MP4/QuickTime files are movies here; letting FFmpeg guess would "open" text or image files too.
int openMovie(const std::string& path, InputContextPtr& input) {
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, path.c_str(), av_find_input_format("mov"), nullptr);
  if (result < 0) return result;
  // Ownership is taken before the streams are probed, so a failure there still closes the file
  // through `input`. When avformat_open_input itself fails, FFmpeg has already freed the context.
  input.reset(context);
  return avformat_find_stream_info(context, nullptr);
}

// Cover art is stored as a video stream with the attached-picture flag; it is skipped so that it
// is not played as the movie. The result is -1 when there is no other video stream.
int firstVideoStream(const AVFormatContext* context) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* s = context->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

int firstAudioStream(const AVFormatContext* context) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

// The average rate comes first and r_frame_rate stands in when it is unset. 30000/1001 gives about
// 29.97; 0 means that neither is known.
float frameRateOf(const AVStream* stream) {
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  return rate.num > 0 && rate.den > 0 ? static_cast<float>(av_q2d(rate)) : 0.0f;
}

ColourDescription colourOf(const AVStream* stream) {
  const AVCodecParameters* c = stream->codecpar;
  return ColourDescription{c->color_space, c->color_primaries, c->color_trc}.resolved(c->height);
}

int openDecoder(const AVStream* stream, CodecContextPtr& decoder, bool threaded) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  decoder.reset(avcodec_alloc_context3(codec));
  if (!decoder) return AVERROR(ENOMEM);
  int result = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (result < 0) return result;
  decoder->pkt_timebase = stream->time_base;
  // 0 lets FFmpeg choose the number of threads. Frame threading makes the decoder hold back
  // several pictures, so it has to be flushed at the end of the file to get them all.
  decoder->thread_count = threaded ? 0 : 1;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  return avcodec_open2(decoder.get(), codec, nullptr);
}

}  // namespace

// The state of one run from start() to stop(), kept together so that dropping it releases
// everything at once. demuxEnded only says that the file has no more packets; the decoder may
// still hold pictures, and videoEnded follows when those are out or the time range is over. The
// packet and the decoded frame are allocated once and reused, and start() checks that both exist.
struct GLTKVideoReader::Pass {
  InputContextPtr input;
  int stream = -1;
  AVRational timeBase{1, 1};
  CodecContextPtr decoder;
  PacketPtr packet{av_packet_alloc()};
  FramePtr decoded{av_frame_alloc()};
  std::unique_ptr<FrameScaler> scaler;
  std::unique_ptr<PixelBufferPool> pool;
  std::unique_ptr<AudioMixReader> audio;
  bool demuxEnded = false;
  bool videoEnded = false;
  bool audioEnded = false;
  int64_t framesOut = 0;
  PixelBufferRef frame;
  MediaTime frameTime;
};

GLTKVideoReader::GLTKVideoReader() { MediaLog::quietLibraries(); }

// Defaulted here because Pass is a complete type at this point, which deleting one through a
// std::unique_ptr requires.
GLTKVideoReader::~GLTKVideoReader() = default;

std::string GLTKVideoReader::mediaStatusName(int status) {
  switch (status) {
    case kUnknown: return "Unknown";
    case kReading: return "Reading";
    case kCompleted: return "Completed";
    case kFailed: return "Failed";
    case kCancelled: return "Cancelled";
    default: return "<<unknown:" + std::to_string(status) + ">";
  }
}

// Takes timeLock_, which is not recursive, so code that already holds the lock must not call this;
// decodeNextFrame does call it.
MediaTime GLTKVideoReader::currentFrameTime() const {
  std::lock_guard<std::mutex> lock(timeLock_);
  return currentFrameTime_;
}

bool GLTKVideoReader::describeSource(const std::string& path, MediaSize& size, MediaTime& duration,
                                     float& nominalFrameRate) {
  InputContextPtr input;
  if (openMovie(path, input) < 0) return false;
  AVFormatContext* context = input.get();
  // FFmpeg counts the container's duration in microseconds, so 12.5 s arrives as 12500000. An
  // unknown or negative duration becomes zero, not an invalid time.
  if (context->duration != AV_NOPTS_VALUE && context->duration >= 0)
    duration = MediaTime::fromAV(context->duration, AVRational{1, AV_TIME_BASE});
  else
    duration = MediaTime::zero();
  const int video = firstVideoStream(context);
  if (video < 0) {
    MediaLog::line(kDescribe, "No video tracks found - %s", path.c_str());
    return false;
  }
  const AVStream* stream = context->streams[video];
  nominalFrameRate = frameRateOf(stream);
  nominalFrameRate_ = nominalFrameRate;
  colourDescription_ = colourOf(stream);

  // The size of the first picture the decoder really produces, not a header's claim.
  CodecContextPtr decoder;
  // Failing to open the decoder or to get a picture is no error here: `size` keeps the caller's
  // value and the method still returns true.
  if (openDecoder(stream, decoder, false) >= 0) {
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool flushing = false;
    for (int packets = 0; packet && frame && packets < kMaxPacketsForFirstPicture;) {
      const int got = avcodec_receive_frame(decoder.get(), frame.get());
      if (got == 0) {
        size.width = frame->width;
        size.height = frame->height;
        break;
      }
      // EAGAIN asks for more input, which is pointless once the decoder has been flushed; other
      // codes end the search too.
      if (got != AVERROR(EAGAIN) || flushing) break;
      const int read = av_read_frame(context, packet.get());
      // Any read error counts as the end of the file: the null packet flushes the decoder, and the
      // loop goes round again for a picture it was holding back.
      if (read < 0) {
        flushing = true;
        avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      // Only video packets count towards the limit, so a long stretch of audio at the start of the
      // file does not use it up.
      if (packet->stream_index == video) {
        ++packets;
        avcodec_send_packet(decoder.get(), packet.get());  // a bad packet just gives no picture
      }
      av_packet_unref(packet.get());
    }
  }
  const int audio = firstAudioStream(context);
  // setupAudioReader mixes at audioSampleRate_, so for a movie with sound it must be between 1 and
  // 768000 by then.
  audioSampleRate_ = audio >= 0 ? static_cast<float>(context->streams[audio]->codecpar->sample_rate) : 0.0f;
  sourceAudioChannels_ = audio >= 0 ? context->streams[audio]->codecpar->ch_layout.nb_channels : 0;
  return true;
}

bool GLTKVideoReader::start(const std::string& path, MediaSize playSize) {
  return start(path, playSize, MediaTimeRange::invalid());
}

bool GLTKVideoReader::start(const std::string& path, MediaSize playSize, MediaTimeRange timeRange) {
  // The old run goes first, so a failed start leaves no pass behind and the load methods refuse to
  // read.
  pass_.reset();
  status_ = kUnknown;
  hasAudio_ = false;
  auto pass = std::make_unique<Pass>();
  if (!pass->packet || !pass->decoded || openMovie(path, pass->input) < 0) {
    MediaLog::line(kStart, "Failed to open %s.", path.c_str());
    return false;
  }
  path_ = path;
  playSize_ = playSize;
  timeRange_ = timeRange;
  {
    std::lock_guard<std::mutex> lock(timeLock_);
    currentFrameTime_ = MediaTime::zero();
  }
  currentAudioTime_ = MediaTime::zero();
  // The setup methods work on pass_, so it is put in place before they run and removed again if
  // one of them fails.
  pass_ = std::move(pass);
  if (!setupAudioPlayer() || !setupFrameReader() || !setupAudioReader()) {
    pass_.reset();
    hasAudio_ = false;
    return false;
  }
  if (timeRange_.isValid()) {
    // Needs the stream and time base found by setupFrameReader. A start of 2 s in a 1/90000 base
    // is tick 180000. The backward flag aims for a key frame at or before it, as decoding cannot
    // begin between key frames; decodeNextFrame drops the pictures before the start.
    const int64_t target = timeRange_.start.toAV(pass_->timeBase);
    if (target > 0) av_seek_frame(pass_->input.get(), pass_->stream, target, AVSEEK_FLAG_BACKWARD);
  }
  status_ = kReading;
  return true;
}

bool GLTKVideoReader::setupFrameReader() {
  if (!pass_) return false;
  Pass& p = *pass_;
  p.stream = firstVideoStream(p.input.get());
  if (p.stream < 0) {
    MediaLog::line(kSetupFrame, "No video tracks.");
    return false;
  }
  AVStream* stream = p.input->streams[p.stream];
  for (unsigned i = 0; i < p.input->nb_streams; ++i) {
    // Packets of the other streams are dropped inside the demuxer, as this one serves the pictures
    // only.
    if (static_cast<int>(i) != p.stream) p.input->streams[i]->discard = AVDISCARD_ALL;
  }
  p.timeBase = stream->time_base;
  const int opened = openDecoder(stream, p.decoder, threadedDecoding_);
  if (opened < 0) {
    MediaLog::line(kSetupFrame, "%s", MediaLog::describe(opened).c_str());
    return false;
  }
  const PixelFormat::Layout layout = PixelFormat::layoutOf(pixelFormatType_);
  int width = static_cast<int>(playSize_.width);
  int height = static_cast<int>(playSize_.height);
  // A play size below 1 in either direction means the stream's own size. Otherwise fractions are
  // cut off: 639.9 becomes 639.
  if (!(playSize_.width >= 1 && playSize_.height >= 1)) {
    width = stream->codecpar->width;
    height = stream->codecpar->height;
  }
  p.pool = std::make_unique<PixelBufferPool>(width, height, pixelFormatType_);
  if (layout.format == AV_PIX_FMT_NONE || !p.pool->isValid()) {
    MediaLog::line(kSetupFrame, "AVAssetReader#canAddOutput(video) failed.");
    return false;
  }
  colourDescription_ = colourOf(stream);
  // The pool and the scaler must agree on size and format, since scale() writes into the pool's
  // buffers. Passing the stream's own colour as the output colour keeps its matrix.
  p.scaler = std::make_unique<FrameScaler>(width, height, layout.format, layout.range, colourDescription_);
  nominalFrameRate_ = frameRateOf(stream);
  return true;
}

bool GLTKVideoReader::setupAudioReader() {
  if (!pass_) return false;
  const int rate = static_cast<int>(std::lround(audioSampleRate_));
  auto audio = std::make_unique<AudioMixReader>(rate, audioNumberOfChannels_);
  std::string error;
  // A movie without sound is valid: hasAudio_ stays false and the run completes on the pictures
  // alone.
  if (firstAudioStream(pass_->input.get()) < 0) {
    hasAudio_ = false;
    return true;
  }
  // The limits on rate and channels are the same as in SampleBuffer::create.
  if (rate < 1 || rate > 768000 || audioNumberOfChannels_ < 1 || audioNumberOfChannels_ > 8 ||
      !audio->open(path_, timeRange_, error)) {
    MediaLog::line(kSetupAudio, "AVAssetReader#canAddOutput(audio,mix) failed.");
    return false;
  }
  hasAudio_ = audio->hasTracks();
  pass_->audio = std::move(audio);
  return true;
}

// Marks the run as failed but keeps pass_, which stop() or the next start() releases. The text
// goes through "%s" because it may contain percent signs.
void GLTKVideoReader::failPass(const char* operation, const std::string& why) {
  MediaLog::line(operation, "%s", why.c_str());
  status_ = kFailed;
}

// Completion needs the end of both sides, whichever comes last, so both load methods call this. A
// failed or cancelled run keeps its status.
void GLTKVideoReader::updateStatus() {
  if (status_ == kReading && pass_ && pass_->videoEnded && (!hasAudio_ || pass_->audioEnded)) status_ = kCompleted;
}

// Takes pictures out of the decoder first and reads a packet only when it answers EAGAIN, so it
// has room for the packet sent next. One call may read many packets, or drop many pictures before
// the time range, until it has a picture, the end or an error.
GLTKVideoReader::Next GLTKVideoReader::decodeNextFrame() {
  Pass& p = *pass_;
  for (;;) {
    int result = avcodec_receive_frame(p.decoder.get(), p.decoded.get());
    if (result == 0) {
      int64_t pts = p.decoded->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = p.decoded->pts;
      MediaTime time = MediaTime::fromAV(pts, p.timeBase);
      // A picture without a time stamp is placed 1/600 s after the last one delivered, so time
      // still moves on: after 90000/90000 comes 90150/90000.
      if (!time.isValid()) time = currentFrameTime() + MediaTime::make(1, 600);
      if (timeRange_.isValid()) {
        if (time < timeRange_.start) {
          av_frame_unref(p.decoded.get());
          continue;
        }
        // The end is exclusive. With a start of 2 s and a duration of 3 s at 25 frames per second,
        // the last picture is at 4.96 s and the one at 5 s ends the run. Pictures leave the
        // decoder in display order, so it can stop at the first one past the range.
        if (!(time < timeRange_.end())) {
          av_frame_unref(p.decoded.get());
          return Next::kEnd;
        }
      }
      int code = 0;
      PixelBufferRef buffer = p.pool->create(&code);
      if (buffer) code = p.scaler->scale(p.decoded.get(), buffer->frame());
      // Released before the check, so the success and failure paths both leave the frame empty for
      // the next picture.
      av_frame_unref(p.decoded.get());
      if (!buffer || code < 0) {
        failPass(kLoadFrame, MediaLog::describe(code));
        return Next::kError;
      }
      p.frame = std::move(buffer);
      p.frameTime = time;
      return Next::kFrame;
    }
    if (result == AVERROR_EOF) return Next::kEnd;
    if (result != AVERROR(EAGAIN)) {
      failPass(kLoadFrame, MediaLog::describe(result));
      return Next::kError;
    }
    if (p.demuxEnded) return Next::kEnd;  // the decoder wants input that will never come
    result = av_read_frame(p.input.get(), p.packet.get());
    if (result == AVERROR_EOF) {
      p.demuxEnded = true;
      // The null packet starts draining: later rounds receive the pictures still held, then
      // AVERROR_EOF.
      avcodec_send_packet(p.decoder.get(), nullptr);
      continue;
    }
    if (result < 0) {
      failPass(kLoadFrame, MediaLog::describe(result));
      return Next::kError;
    }
    // For another stream's packet `result` keeps the non-negative value of av_read_frame, so the
    // check below lets it pass.
    if (p.packet->stream_index == p.stream) result = avcodec_send_packet(p.decoder.get(), p.packet.get());
    av_packet_unref(p.packet.get());
    if (result < 0 && result != AVERROR(EAGAIN)) {
      failPass(kLoadFrame, MediaLog::describe(result));
      return Next::kError;
    }
  }
}

bool GLTKVideoReader::loadNextFrame(const FrameBlock& block) {
  if (status_ != kReading || !pass_) return false;
  switch (decodeNextFrame()) {
    case Next::kEnd:
      pass_->videoEnded = true;
      updateStatus();
      return false;
    case Next::kError: return false;
    case Next::kFrame: break;
  }
  const MediaTime time = pass_->frameTime;
  {
    std::lock_guard<std::mutex> lock(timeLock_);
    // The time is published before the block runs, so the block and the audio side already see the
    // new picture's time.
    currentFrameTime_ = time;
  }
  ++pass_->framesOut;
  if (block) block(pass_->frame, time);
  // Drops the reader's reference, so the memory can return to the pool as soon as the block's
  // receiver lets go of it.
  pass_->frame.reset();
  return true;
}

bool GLTKVideoReader::loadNextAudio(float precedingLimit, const AudioBlock& block) {
  // Without sound this succeeds without calling the block, so true does not prove that a buffer
  // was delivered.
  if (!hasAudio_) return true;
  if (status_ != kReading || !pass_) return false;
  Pass& p = *pass_;
  // Once the pictures are over nothing can catch up any more: the rest of the sound is let through.
  if (!p.videoEnded) {
    // Measures from the start of the last sound delivered to the last picture. Sound at 3.5 s and
    // a picture at 3.0 s are 0.5 s apart: a limit of 0.4 gives the marker, a limit of 0.5 reads
    // on. The marker consumes no sound, so the caller can ask again after loading more pictures.
    const double ahead = (currentAudioTime_ - currentFrameTime()).seconds();
    if (ahead > precedingLimit) {
      if (block) block(SampleBuffer::audioAheadMarker(), currentAudioTime_);
      return true;
    }
  }
  if (p.audioEnded) return false;
  SampleBufferRef buffer;
  std::string error;
  switch (p.audio->next(buffer, error)) {
    case AudioMixReader::Result::kEnd:
      p.audioEnded = true;
      updateStatus();
      return false;
    case AudioMixReader::Result::kError: failPass(kLoadAudio, error); return false;
    case AudioMixReader::Result::kBuffer: break;
  }
  currentAudioTime_ = buffer->presentationTime();
  if (block) block(buffer, currentAudioTime_);
  return true;
}

void GLTKVideoReader::stop() {
  // Only a running pass becomes cancelled; a completed or failed one keeps its status for later
  // queries.
  if (status_ == kReading) status_ = kCancelled;
  pass_.reset();
}
