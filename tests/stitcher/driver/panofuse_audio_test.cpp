// The output's sound: mono by default, the source's two channels with "-stereo" (each filtered on its
// own), checked by decoding the output's audio with the ffmpeg program and measuring, per channel, the
// tone camsynth put there (1000 Hz left, 1500 Hz right).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRate = 48000;

// Interleaved 16-bit samples of one of the movie's audio tracks at 48 kHz, its channels as they are.
std::vector<int16_t> decodeAudio(const std::filesystem::path& movie, int channels, int track = 0) {
  const std::string raw = (movie.parent_path() / "audio.raw").string();
  const auto run = testsupport::runCommand("ffmpeg -nostdin -v error -y -i " + testsupport::shellQuoted(movie.string()) +
                                            " -map 0:a:" + std::to_string(track) + " -ar " + std::to_string(kRate) + " -ac " +
                                           std::to_string(channels) + " -f s16le " + testsupport::shellQuoted(raw));
  std::vector<int16_t> samples;
  if (run.status != 0) return samples;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    int16_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0) samples.insert(samples.end(), buffer, buffer + got);
    std::fclose(f);
  }
  return samples;
}

// The power of one frequency in one channel (Goertzel over the whole signal).
double tonePower(const std::vector<int16_t>& samples, int channels, int channel, double hz) {
  const double w = 2.0 * M_PI * hz / kRate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels)) {
    const double s0 = samples[i] / 32768.0 + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

int channelsOf(const std::filesystem::path& movie, int track = 0) {
  const auto run = testsupport::runCommand("ffprobe -v error -select_streams a:" + std::to_string(track) +
                                           " -show_entries stream=channels -of csv=p=0 " +
                                           testsupport::shellQuoted(movie.string()));
  return run.status == 0 ? std::atoi(run.output.c_str()) : -1;
}

}  // namespace

TEST(PanofuseAudio, StereoKeepsEachChannelsOwnSoundAndMonoStaysTheDefault) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = stitchtest::smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 1.0);
  movie.audioChannels = 2;
  stitchtest::build(movie);

  const auto stereo = stitchtest::panofuse(dir.path(), "-static -stereo source.mp4 stereo.mp4");
  ASSERT_EQ(stereo.status, 0) << stereo.out;
  ASSERT_EQ(channelsOf(dir.path() / "stereo.mp4"), 2);
  const std::vector<int16_t> both = decodeAudio(dir.path() / "stereo.mp4", 2);
  ASSERT_GT(both.size(), static_cast<size_t>(kRate));
  const double leftLow = tonePower(both, 2, 0, 1000), leftHigh = tonePower(both, 2, 0, 1500);
  const double rightLow = tonePower(both, 2, 1, 1000), rightHigh = tonePower(both, 2, 1, 1500);
  EXPECT_GT(leftLow, 20 * leftHigh) << leftLow << " " << leftHigh;
  EXPECT_GT(rightHigh, 20 * rightLow) << rightHigh << " " << rightLow;

  const auto mono = stitchtest::panofuse(dir.path(), "-static source.mp4 mono.mp4");
  ASSERT_EQ(mono.status, 0) << mono.out;
  EXPECT_EQ(channelsOf(dir.path() / "mono.mp4"), 1);
  const std::vector<int16_t> mixed = decodeAudio(dir.path() / "mono.mp4", 1);
  ASSERT_GT(mixed.size(), static_cast<size_t>(kRate / 2));
  // Both tones are in the mix.
  EXPECT_GT(tonePower(mixed, 1, 0, 1000), 0.1 * tonePower(mixed, 1, 0, 1500));
  EXPECT_GT(tonePower(mixed, 1, 0, 1500), 0.1 * tonePower(mixed, 1, 0, 1000));
}

// A mono source stays mono with "-stereo": there is no second channel to keep.
TEST(PanofuseAudio, StereoOfAMonoSourceIsMono) {
  testsupport::TempDir dir;
  stitchtest::build(stitchtest::smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 0.5));
  const auto run = stitchtest::panofuse(dir.path(), "-static -stereo source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(channelsOf(dir.path() / "out.mp4"), 1);
}

// "-spatial:sa3d": the camera's spatial recording (one source camsynth put at azimuth 60, elevation 20)
// becomes a second, four-channel AAC track marked SA3D; decoded, its first-order components still
// point at the source. The private spatial box is kept, and Tagscope sees the marking.
TEST(PanofuseAudio, SpatialRecordingBecomesAnAmbisonicTrackPointingAtItsSource) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = stitchtest::smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 1.0);
  movie.spatialAudio = true;
  movie.spatialAzimuth = 60.0;
  movie.spatialElevation = 20.0;
  stitchtest::build(movie);

  const auto run = stitchtest::panofuse(dir.path(), "-static -spatial:sa3d source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto output = dir.path() / "out.mp4";
  ASSERT_EQ(channelsOf(output, 1), 4);
  const std::vector<int16_t> b = decodeAudio(output, 4, 1);
  ASSERT_GT(b.size(), static_cast<size_t>(4 * kRate * 9 / 10));
  double wy = 0, wz = 0, wx = 0;
  for (size_t i = 0; i + 3 < b.size(); i += 4) {
    wy += static_cast<double>(b[i]) * b[i + 1];
    wz += static_cast<double>(b[i]) * b[i + 2];
    wx += static_cast<double>(b[i]) * b[i + 3];
  }
  const double azimuth = std::atan2(wy, wx) * 180 / M_PI;
  const double elevation = std::atan2(wz, std::hypot(wx, wy)) * 180 / M_PI;
  EXPECT_NEAR(azimuth, 60.0, 3.0);
  EXPECT_NEAR(elevation, 20.0, 3.0);
  // The main track is still the mono mix, first.
  EXPECT_EQ(channelsOf(output, 0), 1);

  const auto tagscope = testsupport::runCommand(std::string(OMNIRA_BIN_DIR) + "/Tagscope " +
                                                testsupport::shellQuoted(output.string()));
  EXPECT_NE(tagscope.output.find("\"hasSA3DSound\":true"), std::string::npos) << tagscope.output;
  EXPECT_NE(tagscope.output.find("\"hasSpatialSound\":true"), std::string::npos) << tagscope.output;
  // Every frame of the movie decodes.
  EXPECT_EQ(stitchtest::decodeFrames(output).size(), 30u);

  // Re-rendered, the movie's sound is its main track alone: the sound field is not mixed into it.
  const auto again = stitchtest::panofuse(dir.path(), "out.mp4 again.mp4");
  ASSERT_EQ(again.status, 0) << again.out;
  const std::vector<int16_t> mono = decodeAudio(dir.path() / "again.mp4", 1);
  ASSERT_GT(mono.size(), static_cast<size_t>(kRate / 2));
  EXPECT_LT(tonePower(mono, 1, 0, 500), 0.01 * tonePower(mono, 1, 0, 1000));
}

// Without a spatial recording in the source, "-spatial:sa3d" finishes the movie and fails the run.
TEST(PanofuseAudio, SpatialTrackWithoutARecordingFailsWithItsReason) {
  testsupport::TempDir dir;
  stitchtest::build(stitchtest::smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 128, 0.3));
  const auto run = stitchtest::panofuse(dir.path(), "-static -spatial:sa3d source.mp4 out.mp4");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("no ambisonic track: the source has no spatial recording."), std::string::npos) << run.out;
  EXPECT_GT(stitchtest::decodeFrames(dir.path() / "out.mp4").size(), 0u);
}
