// Decodes every audio track of a movie, resamples each to one rate and channel count, and mixes them into
// buffers of interleaved signed 16-bit samples laid on one timeline (the reader's audio output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/av_handles.h"
#include "media/media_time.h"
#include "media/sample_buffer.h"

class AudioMixReader {
public:
  // Sample frames per delivered buffer (the last one may be shorter). Well above the audio filter's
  // 1024-sample look-ahead, so that one following buffer always covers it.
  static constexpr int kChunkFrames = 4096;
  // How far the buffered sound of one track may run ahead of a track that has not delivered yet.
  // Tracks are mixed in step, so a track whose packets come late in the file (or whose time stamps put
  // it far later) would otherwise make every other track buffer until it arrives, up to whole tracks.
  static constexpr int kMaxLeadSeconds = 30;

  enum class Result { kBuffer, kEnd, kError };

  // The name of the handler of an ambisonic track this project writes.
  static constexpr const char* kAmbisonicHandlerName = "Ambisonic Audio";
  // Ambisonic tracks are sound fields, not sound to mix: they are left out.
  static bool isAmbisonic(const AVStream& stream);

  AudioMixReader(int sampleRate, int channels);

  // Opens the movie's audio tracks for the given range (the invalid range: everything). False with
  // `error` set when the file cannot be opened or a track cannot be decoded; true with hasTracks() false
  // when the movie has no sound.
  bool open(const std::string& path, MediaTimeRange range, std::string& error);
  bool hasTracks() const { return !tracks_.empty(); }
  // The next mixed buffer, the end of the sound, or a decoding error (described in `error`).
  Result next(SampleBufferRef& buffer, std::string& error);

private:
  struct Track {
    int stream = -1;
    CodecContextPtr decoder;
    SwrContextPtr resampler;
    std::vector<int16_t> fifo;  // interleaved, from fifoRead on
    size_t fifoRead = 0;
    bool started = false;
    bool ended = false;
    int64_t toDrop = 0;    // sample frames still to skip (before the range start)
    int64_t position = 0;  // timeline position (output rate) of the next sample appended
    int64_t packets = 0;      // packets decoded so far
    int64_t lastPacket = 0;   // the demuxer's packet count for the track, 0 when it is not known
    size_t buffered() const;
  };

  bool readMore(std::string& error);
  bool decode(Track& track, const AVPacket* packet, std::string& error);
  bool append(Track& track, const AVFrame* frame, std::string& error);
  void appendSamples(Track& track, const int16_t* samples, int64_t frames);
  void endAll();

  int sampleRate_;
  int channels_;
  InputContextPtr input_;
  std::vector<Track> tracks_;
  PacketPtr packet_;
  FramePtr frame_;
  std::vector<int16_t> converted_;
  int64_t mixStart_ = 0;
  int64_t endPosition_ = INT64_MAX;
  int64_t emitted_ = 0;
  bool demuxEnded_ = false;
};
