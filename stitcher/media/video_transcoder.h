// GLTKVideoTranscoder: the stitching program's frame pump. Reads a source movie picture by picture and
// audio buffer by audio buffer through its GLTKVideoReader, hands each to the caller's callbacks, and
// writes what they produce through its GLTKVideoWriter, keeping audio within a bounded distance ahead of
// the pictures. The callbacks run on the calling thread; so does the writer, unless the render variant
// is told to encode on a thread of its own (setEncodeOnOwnThread). A transcoder serves one run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/media_time.h"
#include "media/pixel_buffer.h"
#include "media/sample_buffer.h"
#include "media/video_reader.h"
#include "media/video_writer.h"

class GLTKVideoTranscoder {
public:
  // (time, decoded picture, writer) → false stops the run.
  using WriterFrameCallback = std::function<bool(MediaTime, const PixelBufferRef&, GLTKVideoWriter&)>;
  // (time, decoded audio, writer); never called with the audio-ahead marker.
  using WriterAudioCallback = std::function<void(MediaTime, const SampleBufferRef&, GLTKVideoWriter&)>;
  // (time, source picture, render buffer to fill) → false stops the run.
  using RenderFrameCallback =
      std::function<bool(MediaTime, const PixelBufferRef& source, const PixelBufferRef& destination)>;
  // (time of the current buffer, current buffer, the next buffer or none). The current buffer may be
  // changed in place: what it holds on return is what gets encoded. The next one is only to be looked at.
  using LookAheadAudioCallback =
      std::function<void(MediaTime, const SampleBufferRef& current, const SampleBufferRef& next)>;
  // Called once after the last pass, while the output is still open.
  using FinallyCallback = std::function<void(GLTKVideoWriter&)>;

  GLTKVideoTranscoder();

  // Describes the source; sets the render and output sizes to its picture size.
  bool attachSource(const std::string& sourcePath);

  // The base pump.
  bool process(const std::string& outputPath, float audioPrecedingLimit, MediaTime startTime,
               MediaTimeRange timeRange, bool encodeHEVC, const WriterFrameCallback& processFrame,
               const WriterAudioCallback& processAudio, const FinallyCallback& processFinally);
  // The render variant: each picture is drawn by the callback into a render buffer of the writer; audio
  // goes through a one-buffer look-ahead.
  bool process(const std::string& outputPath, MediaTime startTime, MediaTimeRange timeRange,
               float audioPrecedingLimit, bool encodeHEVC, const RenderFrameCallback& processFrame,
               const LookAheadAudioCallback& processAudio);
  // The whole-movie variant: writer frame callback, look-ahead audio, then the caller's finally callback.
  bool process2(const std::string& outputPath, float audioPrecedingLimit, bool encodeHEVC,
                const WriterFrameCallback& processFrame, const LookAheadAudioCallback& processAudio,
                const FinallyCallback& processFinally);

  const std::string& sourceURL() const { return sourceURL_; }
  // None once a run has ended.
  GLTKVideoReader* videoReader() const { return videoReader_.get(); }
  GLTKVideoWriter* videoWriter() const { return videoWriter_.get(); }

  MediaSize sourceFrameSize() const { return sourceFrameSize_; }
  MediaTime sourceDuration() const { return sourceDuration_; }
  float nominalFrameRate() const { return nominalFrameRate_; }
  float detectedAudioSampleRate() const { return detectedAudioSampleRate_; }
  // The source's first audio track's channel count, 0 without audio.
  int detectedAudioChannels() const { return detectedAudioChannels_; }
  MediaSize renderFrameSize() const { return renderFrameSize_; }
  void setRenderFrameSize(MediaSize size) { renderFrameSize_ = size; }
  MediaSize outputFrameSize() const { return outputFrameSize_; }
  void setOutputFrameSize(MediaSize size) { outputFrameSize_ = size; }

  // Forwarded to the writer and/or the reader (0 or false once the run has dropped them).
  bool moovFirst() const;
  void setMoovFirst(bool value);
  uint64_t videoAverageBitRate() const;
  void setVideoAverageBitRate(uint64_t value);
  float audioSampleRate() const;  // the output's
  void setAudioSampleRate(float value);
  float audioProcessSampleRate() const;  // the decoded audio's
  void setAudioProcessSampleRate(float value);
  int audioNumberOfChannels() const;
  void setAudioNumberOfChannels(int value);
  uint64_t audioEncoderBitRate() const;
  void setAudioEncoderBitRate(uint64_t value);
  uint32_t pixelFormatType() const;
  void setPixelFormatType(uint32_t value);
  int keyFrameInterval() const;
  void setKeyFrameInterval(int value);

  // The render variant encodes on a thread of its own, a picture or two behind the render (the decoder
  // runs ahead on FFmpeg's own threads): the render of one picture overlaps the encoding of the last.
  bool encodeOnOwnThread() const { return encodeOnOwnThread_; }
  void setEncodeOnOwnThread(bool value) { encodeOnOwnThread_ = value; }

private:
  // Holds back one audio buffer so that the callback sees its successor.
  class LookAhead {
  public:
    explicit LookAhead(const LookAheadAudioCallback& callback) : callback_(callback) {}
    void push(MediaTime time, const SampleBufferRef& buffer, GLTKVideoWriter& writer);
    void flush(GLTKVideoWriter& writer);

  private:
    const LookAheadAudioCallback& callback_;
    SampleBufferRef pending_;
    MediaTime pendingTime_;
  };

  // Starts the reader and the writer of a run (the writer described as the source); false when either
  // cannot start, with neither left running.
  bool startRun(const std::string& outputPath, MediaTime startTime, MediaTimeRange timeRange, bool encodeHEVC);
  bool processOverlapped(const std::string& outputPath, MediaTime startTime, MediaTimeRange timeRange,
                         float audioPrecedingLimit, bool encodeHEVC, const RenderFrameCallback& processFrame,
                         const LookAheadAudioCallback& processAudio);

  bool encodeOnOwnThread_ = false;
  std::string sourceURL_;
  std::unique_ptr<GLTKVideoReader> videoReader_;
  std::unique_ptr<GLTKVideoWriter> videoWriter_;
  MediaSize sourceFrameSize_;
  MediaTime sourceDuration_ = MediaTime::zero();
  float nominalFrameRate_ = 0;
  MediaSize renderFrameSize_;
  MediaSize outputFrameSize_;
  float detectedAudioSampleRate_ = 0;
  int detectedAudioChannels_ = 0;
};
