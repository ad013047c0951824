// Audio decoding and mixing for GLTKVideoReader.
#include "media/audio_mix_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/media_log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace {
// A track that starts later than the timeline is padded with silence, but never by more than this.
constexpr int64_t kMaxLeadingSilenceSeconds = 10;
}  // namespace

// Counts single int16 samples, not sample frames; next() divides by channels_ to get frames.
size_t AudioMixReader::Track::buffered() const { return fifo.size() - fifoRead; }

bool AudioMixReader::isAmbisonic(const AVStream& stream) {
  if (stream.codecpar->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC) return true;
  // The spatial track Panofuse adds, for FFmpeg releases that do not say ambisonic in its layout.
  const AVDictionaryEntry* handler = av_dict_get(stream.metadata, "handler_name", nullptr, 0);
  return handler != nullptr && std::strcmp(handler->value, kAmbisonicHandlerName) == 0;
}

AudioMixReader::AudioMixReader(int sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

bool AudioMixReader::open(const std::string& path, MediaTimeRange range, std::string& error) {
  tracks_.clear();
  input_.reset();
  demuxEnded_ = false;
  emitted_ = 0;
  if (!packet_ || !frame_) {
    error = MediaLog::describe(AVERROR(ENOMEM));
    return false;
  }
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, path.c_str(), av_find_input_format("mov"), nullptr);
  if (result < 0) {
    error = MediaLog::describe(result);
    return false;
  }
  // Ownership starts only here, because avformat_open_input frees the context itself when it
  // fails.
  input_.reset(context);
  if ((result = avformat_find_stream_info(context, nullptr)) < 0) {
    error = MediaLog::describe(result);
    return false;
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || isAmbisonic(*stream)) {
      // The demuxer then drops this stream's packets, so readMore is not handed sound that no
      // track would take.
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    Track track;
    track.stream = static_cast<int>(i);
    track.decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!track.decoder || avcodec_parameters_to_context(track.decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(track.decoder.get(), codec, nullptr) < 0) {
      // One undecodable track fails the whole open, rather than giving a mix that silently lacks
      // it.
      error = "audio track " + std::to_string(i) + " cannot be decoded";
      tracks_.clear();
      return false;
    }
    track.decoder->pkt_timebase = stream->time_base;
    // A movie's sample tables list every packet of the track; once the last one is decoded the track
    // is complete, and the mix need not wait for the end of the file to know it. A fragmented movie
    // has no samples in its tables (no frame count) and may index a fragment only when it is reached:
    // there the count need not be final, and the track ends with the file.
    track.lastPacket = stream->nb_frames > 0 ? avformat_index_get_entries_count(stream) : 0;
    tracks_.push_back(std::move(track));
  }
  if (tracks_.empty()) return true;

  mixStart_ = 0;
  endPosition_ = INT64_MAX;
  if (range.isValid()) {
    // Both ends become sample frames at the output rate, the end exclusive: 1.5 s to 4 s at 48000
    // Hz gives 72000 and 192000, so at most 120000 frames are delivered.
    mixStart_ = std::max<int64_t>(0, range.start.toAV(AVRational{1, sampleRate_}));
    endPosition_ = range.end().toAV(AVRational{1, sampleRate_});
    const int64_t seekTo = range.start.toAV(AVRational{1, AV_TIME_BASE});
    // The upper bound equals the target, so the seek lands at or before the range start; append
    // turns the surplus sound into toDrop.
    if (seekTo > 0) avformat_seek_file(context, -1, INT64_MIN, seekTo, seekTo, 0);
  }
  return true;
}

// An ended track no longer holds next() back, which then empties whatever the fifos still contain.
void AudioMixReader::endAll() {
  for (Track& t : tracks_) t.ended = true;
}

// Skips what lies before the range, then queues the rest. With position 71000 and toDrop 1000, a
// block of 1024 frames loses 1000, queues 24 and leaves position at 72024.
void AudioMixReader::appendSamples(Track& track, const int16_t* samples, int64_t frames) {
  const int64_t drop = std::min(track.toDrop, frames);
  track.toDrop -= drop;
  samples += drop * channels_;
  frames -= drop;
  track.position += drop;
  if (frames <= 0) return;
  track.fifo.insert(track.fifo.end(), samples, samples + frames * channels_);
  track.position += frames;
  // The whole block is queued even when it crosses the end; next() trims the surplus with its
  // remaining count.
  if (track.position >= endPosition_) track.ended = true;  // nothing after the range is needed
}

// Resamples one decoded frame into the track's fifo. A null frame is allowed only once the
// resampler exists, since the setup below reads the frame; decode checks this.
bool AudioMixReader::append(Track& track, const AVFrame* frame, std::string& error) {
  if (!track.resampler) {
    AVChannelLayout in{};
    // A layout that only counts its channels gets the usual one for that count, so that it can be mixed.
    const AVChannelOrder order = frame->ch_layout.order;
    const bool known = order == AV_CHANNEL_ORDER_NATIVE || order == AV_CHANNEL_ORDER_CUSTOM ||
                       order == AV_CHANNEL_ORDER_AMBISONIC;
    if (!known || frame->ch_layout.nb_channels == 0) {
      // Two channels of unknown order become stereo; a count of zero is raised to one, giving
      // mono.
      av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
      error = MediaLog::describe(AVERROR(ENOMEM));
      return false;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    SwrContext* s = nullptr;
    int result = swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, sampleRate_, &in,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    // The handle takes the context before the checks, so a failed swr_init still gets it freed.
    track.resampler.reset(s);
    if (result < 0 || (result = swr_init(s)) < 0) {
      error = MediaLog::describe(result);
      return false;
    }
  }
  // Only the first frame's time stamp places the track; afterwards position advances by the number
  // of samples. A frame without a time stamp counts as starting exactly at mixStart_.
  if (!track.started) {
    track.started = true;
    const AVRational base = input_->streams[track.stream]->time_base;
    const int64_t pts = frame->best_effort_timestamp;
    const int64_t first = pts == AV_NOPTS_VALUE ? mixStart_ : av_rescale_q(pts, base, AVRational{1, sampleRate_});
    track.position = first;
    if (first > mixStart_) {
      // At 48000 Hz a track starting 0.5 s late gets 24000 frames of silence; one 12 s late gets
      // 480000, not 576000, and position follows the silence really added.
      const int64_t silence = std::min<int64_t>(first - mixStart_, kMaxLeadingSilenceSeconds * sampleRate_);
      track.fifo.insert(track.fifo.end(), static_cast<size_t>(silence * channels_), int16_t{0});
      track.position = mixStart_ + silence;
    } else {
      track.toDrop = mixStart_ - first;
    }
  }
  // frame == nullptr drains what the resampler still holds.
  const int capacity = swr_get_out_samples(track.resampler.get(), frame ? frame->nb_samples : 0);
  if (capacity <= 0) return true;
  converted_.resize(static_cast<size_t>(capacity) * channels_);
  // Interleaved output has a single plane, so one pointer is enough. converted_ is scratch space
  // shared by the tracks; appendSamples copies from it before it is reused.
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
  const int n = swr_convert(track.resampler.get(), out, capacity,
                            frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                            frame ? frame->nb_samples : 0);
  if (n < 0) {
    error = MediaLog::describe(n);
    return false;
  }
  appendSamples(track, converted_.data(), n);
  return true;
}

// Feeds one packet and takes out every frame it yields. A null packet drains the decoder first and
// then the resampler, whose tail must follow the last frame.
bool AudioMixReader::decode(Track& track, const AVPacket* packet, std::string& error) {
  int result = avcodec_send_packet(track.decoder.get(), packet);
  // A decoder already drained answers a second drain with AVERROR_EOF. That happens at the end of
  // the file for tracks readMore finished by packet count, and is no error.
  if (result < 0 && result != AVERROR_EOF) {
    error = MediaLog::describe(result);
    return false;
  }
  for (;;) {
    result = avcodec_receive_frame(track.decoder.get(), frame_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
    if (result < 0) {
      error = MediaLog::describe(result);
      return false;
    }
    // Frames past the track's end are still received and thrown away, so that the decoder's queue
    // empties.
    const bool ok = track.ended || append(track, frame_.get(), error);
    av_frame_unref(frame_.get());
    if (!ok) return false;
  }
  if (!packet && track.resampler && !track.ended) {
    if (!append(track, nullptr, error)) return false;
  }
  return true;
}

bool AudioMixReader::readMore(std::string& error) {
  // Reached when draining failed in an earlier call: ending the tracks lets next() finish instead
  // of reading past the end again.
  if (demuxEnded_) {
    endAll();
    return true;
  }
  const int result = av_read_frame(input_.get(), packet_.get());
  if (result == AVERROR_EOF) {
    demuxEnded_ = true;
    // Draining must come before endAll, because decode discards the frames of an ended track.
    for (Track& t : tracks_) {
      if (!decode(t, nullptr, error)) return false;
    }
    endAll();
    return true;
  }
  if (result < 0) {
    error = MediaLog::describe(result);
    return false;
  }
  bool ok = true;
  for (Track& t : tracks_) {
    if (t.stream != packet_->stream_index || t.ended) continue;
    ok = decode(t, packet_.get(), error);
    // After a seek the count begins at the seek point and can stay below lastPacket; the track
    // then ends with its range or with the file.
    if (ok && t.lastPacket > 0 && ++t.packets >= t.lastPacket) {
      ok = decode(t, nullptr, error);
      t.ended = true;
    }
  }
  av_packet_unref(packet_.get());
  return ok;
}

// Loops between measuring the fifos and reading one more packet until a buffer can be mixed, the
// sound ends or something fails.
AudioMixReader::Result AudioMixReader::next(SampleBufferRef& buffer, std::string& error) {
  buffer.reset();
  if (tracks_.empty()) return Result::kEnd;
  for (;;) {
    // INT64_MAX marks an open end and is kept out of the subtraction.
    const int64_t remaining = endPosition_ == INT64_MAX ? INT64_MAX : endPosition_ - (mixStart_ + emitted_);
    if (remaining <= 0) return Result::kEnd;
    size_t ready = SIZE_MAX;  // frames every still-decoding track can give
    size_t most = 0;
    bool decoding = false;
    for (const Track& t : tracks_) {
      const size_t frames = t.buffered() / static_cast<size_t>(channels_);
      most = std::max(most, frames);
      if (!t.ended) {
        decoding = true;
        ready = std::min(ready, frames);
      }
    }
    size_t n = 0;
    // While a track is still decoding, only full chunks go out: with 5000 and 3000 frames
    // buffered, more is read. Once all have ended, the 5000 go out as 4096 and then 904, the
    // shorter track counting as silence after its end.
    if (decoding && ready >= static_cast<size_t>(kChunkFrames)) n = kChunkFrames;
    if (!decoding) n = std::min<size_t>(most, kChunkFrames);
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), remaining));
    if (n == 0) {
      if (!decoding) return Result::kEnd;
      // At 48000 Hz this is 1440000 frames. The test comes before reading on, so the fifos cannot
      // grow without bound while one track stays behind.
      if (most > static_cast<size_t>(kMaxLeadSeconds) * static_cast<size_t>(sampleRate_)) {
        size_t lagging = 0;
        for (size_t i = 0; i < tracks_.size(); ++i) {
          if (!tracks_[i].ended && tracks_[i].buffered() / static_cast<size_t>(channels_) == ready) lagging = i;
        }
        error = "audio track " + std::to_string(tracks_[lagging].stream) + " lags the others by more than " +
                std::to_string(kMaxLeadSeconds) + " s; the tracks cannot be mixed";
        return Result::kError;
      }
      if (!readMore(error)) return Result::kError;
      continue;
    }
    // The time comes from the count of frames already delivered, so buffers follow each other
    // without gap or overlap.
    buffer = SampleBuffer::create(n, channels_, sampleRate_, MediaTime::make(mixStart_ + emitted_, sampleRate_));
    if (!buffer) {
      error = MediaLog::describe(AVERROR(ENOMEM));
      return Result::kError;
    }
    int16_t* out = buffer->samples();
    const size_t count = n * static_cast<size_t>(channels_);
    // With one track, n was derived from its own fifo, so the copy cannot run past the buffered
    // samples.
    if (tracks_.size() == 1) {
      Track& t = tracks_[0];
      std::copy_n(t.fifo.begin() + static_cast<ptrdiff_t>(t.fifoRead), count, out);
      t.fifoRead += count;
    } else {
      // Sums need 32 bits: two samples of 30000 make 60000, which is clamped to 32767, where 16
      // bits would wrap to a negative value.
      std::vector<int32_t> sum(count, 0);
      for (Track& t : tracks_) {
        const size_t take = std::min(count, t.buffered());
        for (size_t k = 0; k < take; ++k) sum[k] += t.fifo[t.fifoRead + k];
        t.fifoRead += take;
      }
      for (size_t k = 0; k < count; ++k) out[k] = static_cast<int16_t>(std::clamp(sum[k], -32768, 32767));
    }
    for (Track& t : tracks_) {
      // Erasing only when more than half has been read moves fewer samples than it removes, which
      // keeps the cost per sample low.
      if (t.fifoRead > t.fifo.size() / 2) {
        t.fifo.erase(t.fifo.begin(), t.fifo.begin() + static_cast<ptrdiff_t>(t.fifoRead));
        t.fifoRead = 0;
      }
    }
    emitted_ += static_cast<int64_t>(n);
    return Result::kBuffer;
  }
}
