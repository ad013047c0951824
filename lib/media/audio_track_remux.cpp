/*
 * Copies a movie's video and audio packets into a new MP4 and encodes PCM into an extra AAC track
 * beside them. Setup has a fixed order: the copied streams, the opened encoder and the added
 * stream must exist before the header is written. One loop then forwards packets, first encoding
 * PCM up to each packet's time so that both advance together. Its two lambdas share the packet,
 * the result code and the count of encoded frames with it. After the input ends, the encoder is
 * flushed before the trailer is written.
 */
#include "media/audio_track_remux.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct DictionaryFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

bool remuxWithAudioTrack(const std::string& input, const std::string& output, const AddedAudioTrack& track,
                         bool moovFirst, std::string& error) {
  // The lower bound on channels also protects the division that counts the PCM frames.
  if (track.channels < 1 || track.channels > 8 || track.sampleRate < 8000 || track.sampleRate > 192000) {
    error = "unsupported audio track layout";
    return false;
  }
  AVFormatContext* rawInput = nullptr;
  int rc = avformat_open_input(&rawInput, input.c_str(), nullptr, nullptr);
  if (rc < 0) {
    error = input + ": " + avError(rc);
    return false;
  }
  InputContextPtr in(rawInput);
  if ((rc = avformat_find_stream_info(in.get(), nullptr)) < 0) {
    error = input + ": " + avError(rc);
    return false;
  }

  AVFormatContext* rawOutput = nullptr;
  if ((rc = avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", output.c_str())) < 0) {
    error = avError(rc);
    return false;
  }
  OutputContext out(rawOutput);

  // Every stream of the movie, as it is.
  double videoSeconds = 0;
  std::vector<int> mapping(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* source = in->streams[i];
    const AVMediaType type = source->codecpar->codec_type;
    // Streams of other kinds keep -1 in mapping and their packets are dropped. Input streams
    // video, data, audio give 0, -1, 1.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* copy = avformat_new_stream(out.get(), nullptr);
    if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) {
      error = "cannot copy stream " + std::to_string(i);
      return false;
    }
    copy->time_base = source->time_base;
    copy->disposition = source->disposition;
    av_dict_copy(&copy->metadata, source->metadata, 0);
    mapping[i] = copy->index;
    // An unknown duration is negative and fails this test; if no video has one, videoSeconds stays
    // 0 and the PCM is not cut.
    if (type == AVMEDIA_TYPE_VIDEO && source->duration > 0) {
      videoSeconds = std::max(videoSeconds, static_cast<double>(source->duration) * av_q2d(source->time_base));
    }
  }

  // The added track's encoder.
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) {
    error = "no AAC encoder";
    return false;
  }
  CodecContextPtr encoder(avcodec_alloc_context3(aac));
  if (!encoder) {
    error = "out of memory";
    return false;
  }
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = track.sampleRate;
  av_channel_layout_default(&encoder->ch_layout, track.channels);
  encoder->bit_rate = static_cast<int64_t>(track.bitRate);
  encoder->time_base = AVRational{1, track.sampleRate};
  // Must be set before avcodec_open2, which then puts the codec configuration in extradata;
  // avcodec_parameters_from_context copies it to the stream for the header.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(encoder.get(), aac, nullptr)) < 0) {
    error = "AAC encoder: " + avError(rc);
    return false;
  }
  AVStream* added = avformat_new_stream(out.get(), nullptr);
  if (added == nullptr || avcodec_parameters_from_context(added->codecpar, encoder.get()) < 0) {
    error = "cannot add the audio track";
    return false;
  }
  added->time_base = encoder->time_base;
  added->disposition = 0;
  av_dict_set(&added->metadata, "handler_name", track.handlerName.c_str(), 0);

  if ((rc = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = output + ": " + avError(rc);
    return false;
  }
  AVDictionary* rawOptions = nullptr;
  if (moovFirst) av_dict_set(&rawOptions, "movflags", "faststart", 0);
  rc = avformat_write_header(out.get(), &rawOptions);
  // Ownership is taken only after the call, because avformat_write_header replaces the dictionary
  // with one of the options it did not use.
  std::unique_ptr<AVDictionary, DictionaryFree> options(rawOptions);
  if (rc < 0) {
    error = output + ": " + avError(rc);
    return false;
  }

  // The PCM, cut to the video's length.
  const size_t channels = static_cast<size_t>(track.channels);
  // An incomplete last sample frame is dropped by the division. A 2.5 s video at 48000 Hz then
  // allows at most 120000 frames; shorter PCM is not padded.
  size_t frames = track.samples.size() / channels;
  if (videoSeconds > 0) {
    frames = std::min(frames, static_cast<size_t>(std::llround(videoSeconds * track.sampleRate)));
  }
  const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) {
    error = "out of memory";
    return false;
  }
  size_t encoded = 0;
  bool flushed = false;

  const auto drain = [&]() -> bool {
    // av_interleaved_write_frame takes over the packet's contents and leaves it blank, so the same
    // packet can receive the next one.
    while ((rc = avcodec_receive_packet(encoder.get(), packet.get())) == 0) {
      packet->stream_index = added->index;
      av_packet_rescale_ts(packet.get(), encoder->time_base, added->time_base);
      if ((rc = av_interleaved_write_frame(out.get(), packet.get())) < 0) {
        error = output + ": " + avError(rc);
        return false;
      }
    }
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
  };
  // Encodes the PCM up to `untilFrame` sample frames (all of it, then the encoder's tail, for SIZE_MAX).
  const auto encodeUntil = [&](size_t untilFrame) -> bool {
    const size_t end = std::min(untilFrame, frames);
    while (encoded < end) {
      // Blocks are full even when they pass the requested point: for 1500 with a frame size of
      // 1024, two are encoded and encoded becomes 2048. Only the last block of the PCM may be
      // short.
      const size_t count = std::min<size_t>(static_cast<size_t>(frameSize), frames - encoded);
      // The encoder may still hold the previous buffer, so each block gets a new one instead of
      // overwriting it.
      av_frame_unref(frame.get());
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = track.sampleRate;
      frame->nb_samples = static_cast<int>(count);
      if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "out of memory";
        return false;
      }
      for (size_t c = 0; c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        // Splits the interleaved samples into one plane per channel and scales them to -1 up to
        // just below 1; 16384 becomes 0.5.
        for (size_t i = 0; i < count; ++i) plane[i] = track.samples[(encoded + i) * channels + c] / 32768.0f;
      }
      // The encoder's time base is one sample frame, so the running count is the time stamp.
      frame->pts = static_cast<int64_t>(encoded);
      if ((rc = avcodec_send_frame(encoder.get(), frame.get())) < 0) {
        error = "AAC encoder: " + avError(rc);
        return false;
      }
      encoded += count;
      if (!drain()) return false;
    }
    if (untilFrame == SIZE_MAX && !flushed) {
      flushed = true;
      avcodec_send_frame(encoder.get(), nullptr);
      if (!drain()) return false;
    }
    return true;
  };

  while ((rc = av_read_frame(in.get(), packet.get())) >= 0) {
    const int target = packet->stream_index < static_cast<int>(mapping.size()) ? mapping[packet->stream_index] : -1;
    if (target < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVStream* source = in->streams[packet->stream_index];
    // Decoding time is preferred because it rises from packet to packet, while presentation time
    // can jump back and forth with reordered frames.
    const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    // The movie's packet moves to its own handle because encodeUntil may run drain, which receives
    // AAC data into the shared packet.
    PacketPtr copy(av_packet_clone(packet.get()));
    av_packet_unref(packet.get());
    if (!copy) {
      error = "out of memory";
      return false;
    }
    // The added track keeps pace with the movie's own packets.
    if (time != AV_NOPTS_VALUE) {
      const double seconds = static_cast<double>(time) * av_q2d(source->time_base);
      // Times at or below zero need no PCM yet, and a negative value must not be converted to
      // size_t.
      if (seconds > 0 && !encodeUntil(static_cast<size_t>(seconds * track.sampleRate))) return false;
    }
    copy->stream_index = target;
    // Uses the output stream's present time base, since writing the header may have changed the
    // one requested above.
    av_packet_rescale_ts(copy.get(), source->time_base, out->streams[target]->time_base);
    // The byte offset belonged to the input file and means nothing in the new one.
    copy->pos = -1;
    if ((rc = av_interleaved_write_frame(out.get(), copy.get())) < 0) {
      error = output + ": " + avError(rc);
      return false;
    }
  }
  // Checked before encodeUntil runs again, because that overwrites rc.
  if (rc != AVERROR_EOF) {
    error = input + ": " + avError(rc);
    return false;
  }
  if (!encodeUntil(SIZE_MAX)) return false;
  if ((rc = av_write_trailer(out.get())) < 0) {
    error = output + ": " + avError(rc);
    return false;
  }
  // Closing here rather than in the destructor lets a failed last write be reported; avio_closep
  // also clears pb, so OutputContext does not close it twice.
  if ((rc = avio_closep(&out->pb)) < 0) {
    error = output + ": " + avError(rc);
    return false;
  }
  return true;
}
