// Mixing several audio tracks: tracks of different lengths mix to the longest, and a track that delivers
// far later than the others makes the reader fail with a message instead of buffering the others whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "clip_builder.h"
#include "media/audio_mix_reader.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kRate = 8000;
constexpr int kPacket = 800;  // 0.1 s

struct ToneTrack {
  int startSeconds;
  int seconds;
  int16_t level;  // every sample of the track
};

// A QuickTime movie of 16-bit mono PCM tracks at 8 kHz, each a constant level from its start time on;
// packets are interleaved by time, as a muxer lays them. A fragmented movie indexes its samples only
// fragment by fragment.
bool writeTracks(const std::string& path, const std::vector<ToneTrack>& tracks, bool fragmented = false) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0) return false;
  bool ok = true;
  for (size_t i = 0; i < tracks.size() && ok; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    ok = s != nullptr;
    if (!ok) break;
    s->time_base = AVRational{1, kRate};
    s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    s->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    s->codecpar->sample_rate = kRate;
    s->codecpar->format = AV_SAMPLE_FMT_S16;
    s->codecpar->bits_per_coded_sample = 16;
    s->codecpar->block_align = 2;
    av_channel_layout_default(&s->codecpar->ch_layout, 1);
  }
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  AVDictionary* options = nullptr;
  if (fragmented) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
  ok = ok && avformat_write_header(out, &options) >= 0;
  av_dict_free(&options);
  std::vector<int64_t> next(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) next[i] = int64_t{tracks[i].startSeconds} * kRate;
  AVPacket* packet = av_packet_alloc();
  while (ok) {
    int pick = -1;
    for (size_t i = 0; i < tracks.size(); ++i) {
      const int64_t end = int64_t{tracks[i].startSeconds + tracks[i].seconds} * kRate;
      if (next[i] < end && (pick < 0 || next[i] < next[static_cast<size_t>(pick)])) pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    ok = av_new_packet(packet, kPacket * 2) >= 0;
    if (!ok) break;
    auto* samples = reinterpret_cast<int16_t*>(packet->data);
    for (int k = 0; k < kPacket; ++k) samples[k] = tracks[static_cast<size_t>(pick)].level;
    packet->stream_index = pick;
    packet->pts = packet->dts = next[static_cast<size_t>(pick)];
    packet->duration = kPacket;
    av_packet_rescale_ts(packet, AVRational{1, kRate}, out->streams[pick]->time_base);
    next[static_cast<size_t>(pick)] += kPacket;
    ok = av_interleaved_write_frame(out, packet) >= 0;
  }
  av_packet_free(&packet);
  ok = ok && av_write_trailer(out) >= 0;
  if (out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

struct Mixed {
  AudioMixReader::Result last;
  std::string error;
  std::vector<int16_t> samples;
};

Mixed mixAll(const std::string& path) {
  Mixed mixed;
  AudioMixReader reader(kRate, 1);
  if (!reader.open(path, MediaTimeRange::invalid(), mixed.error)) {
    mixed.last = AudioMixReader::Result::kError;
    return mixed;
  }
  SampleBufferRef buffer;
  while ((mixed.last = reader.next(buffer, mixed.error)) == AudioMixReader::Result::kBuffer) {
    mixed.samples.insert(mixed.samples.end(), buffer->samples(), buffer->samples() + buffer->sampleCount());
  }
  return mixed;
}

}  // namespace

TEST(AudioMixReader, TracksOfDifferentLengthsMixToTheLongest) {
  clips::TempDir dir;
  const std::string path = dir.file("lengths.mov");
  // The short track ends 55 s before the long one: far beyond how far one track may run ahead.
  ASSERT_TRUE(writeTracks(path, {{0, 60, 100}, {0, 5, 1000}}));
  const Mixed mixed = mixAll(path);
  ASSERT_EQ(mixed.last, AudioMixReader::Result::kEnd) << mixed.error;
  ASSERT_EQ(mixed.samples.size(), size_t{60} * kRate);
  EXPECT_EQ(mixed.samples[0], 1100);
  EXPECT_EQ(mixed.samples[5 * kRate - 1], 1100);
  EXPECT_EQ(mixed.samples[5 * kRate], 100);
  EXPECT_EQ(mixed.samples.back(), 100);
}

// A fragmented movie's tables list no samples: the track is read to the end of the file, whatever the
// first fragment's index holds.
TEST(AudioMixReader, FragmentedMovieIsReadToItsEnd) {
  clips::TempDir dir;
  const std::string path = dir.file("fragmented.mov");
  ASSERT_TRUE(writeTracks(path, {{0, 20, 100}}, true));
  const Mixed mixed = mixAll(path);
  ASSERT_EQ(mixed.last, AudioMixReader::Result::kEnd) << mixed.error;
  EXPECT_EQ(mixed.samples.size(), size_t{20} * kRate);
  EXPECT_EQ(mixed.samples.back(), 100);
}

// A track whose first packet lies far after the others' leaves nothing to mix them with until it comes.
struct LateTrack {
  int startSeconds;
  bool fails;
  friend void PrintTo(const LateTrack& t, std::ostream* os) { *os << "start " << t.startSeconds << " s"; }
};

class AudioMixLateTrack : public testing::TestWithParam<LateTrack> {};

TEST_P(AudioMixLateTrack, FailsOnlyPastTheLeadBound) {
  clips::TempDir dir;
  const std::string path = dir.file("late.mov");
  const int start = GetParam().startSeconds;
  ASSERT_TRUE(writeTracks(path, {{0, 60, 100}, {start, 5, 1000}}));
  const Mixed mixed = mixAll(path);
  if (GetParam().fails) {
    EXPECT_EQ(mixed.last, AudioMixReader::Result::kError);
    EXPECT_EQ(mixed.error, "audio track 1 lags the others by more than 30 s; the tracks cannot be mixed");
    EXPECT_TRUE(mixed.samples.empty());
  } else {
    EXPECT_EQ(mixed.last, AudioMixReader::Result::kEnd) << mixed.error;
    EXPECT_EQ(mixed.samples.size(), size_t{60} * kRate);
    // Up to 10 s of silence stand in for the late start, then the late track is mixed in.
    EXPECT_EQ(mixed.samples[0], 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, AudioMixLateTrack,
                         testing::Values(LateTrack{5, false}, LateTrack{25, false}, LateTrack{40, true},
                                         LateTrack{55, true}),
                         [](const testing::TestParamInfo<LateTrack>& p) {
                           return "at" + std::to_string(p.param.startSeconds) + "s";
                         });
