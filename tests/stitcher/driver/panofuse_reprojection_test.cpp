// Panofuse on equirectangular movies: an equirectangular source is re-rendered, not refused; without
// levelling or stabilisation the picture comes back as it was, and the sound is re-encoded without the
// noise filter even when the filter is asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using stitchtest::build;
using stitchtest::panofuse;
using stitchtest::smallMovie;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first audio track as mono 16-bit samples at 48 kHz, through the ffmpeg program.
std::vector<int16_t> decodeAudio(const std::filesystem::path& movie) {
  std::vector<int16_t> samples;
  const std::string command = "ffmpeg -v error -i '" + movie.string() + "' -vn -f s16le -ac 1 -ar 48000 -";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return samples;
  int16_t block[4096];
  size_t got;
  while ((got = std::fread(block, sizeof(int16_t), 4096, p)) > 0) samples.insert(samples.end(), block, block + got);
  ::pclose(p);
  return samples;
}

double energy(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : sum / static_cast<double>(s.size());
}

// How far b stays from a, in dB of a's power (sample by sample, no shift).
double signalToDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0, difference = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    signal += static_cast<double>(a[i]) * a[i];
    const double d = static_cast<double>(a[i]) - b[i];
    difference += d * d;
  }
  return difference <= 0 ? 99.0 : 10.0 * std::log10(signal / difference);
}

}  // namespace

// An equirectangular camera movie (projection type 1, with its sensor data), neither levelled nor
// stabilised: every frame is the source frame again, only re-encoded, and so is the sound.
TEST(PanofuseReprojection, UnturnedReprojectionGivesBackPictureAndSound) {
  testsupport::TempDir dir;
  camsynth::MovieSettings movie = smallMovie(dir.path() / "source.mp4", "KESTO OMNIRA Kite", 160, 1.0);
  movie.makerNote.projectionType = 1;
  movie.motion.roll = 10;  // recorded tilt that -tf:off must not apply
  movie.makerNote.topBottomCorrection = 0;  // the camera did not level the picture
  build(movie);

  const auto run = panofuse(dir.path(), "-tf:off -stabilize:off -af:0 source.mp4 out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "Not DualFish Movie(source.mp4).\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "Total 30 frames, ")) << run.out;
  EXPECT_FALSE(contains(run.out, "process(")) << run.out;

  const auto source = stitchtest::decodeFrames(dir.path() / "source.mp4");
  const auto output = stitchtest::decodeFrames(dir.path() / "out.mp4");
  ASSERT_EQ(output.size(), source.size());
  double worst = 99;
  for (size_t i = 0; i < source.size(); ++i) worst = std::min(worst, stitchtest::psnr(source[i], output[i]));
  std::printf("re-projection without rotation: worst frame %.1f dB\n", worst);
  EXPECT_GE(worst, 40.0);

  // The noise filter would take a fifth of the power and leave the samples some 18 dB from the source;
  // re-encoding alone keeps the power and stays above 20 dB.
  const auto sourceSound = decodeAudio(dir.path() / "source.mp4");
  const auto outputSound = decodeAudio(dir.path() / "out.mp4");
  ASSERT_GT(sourceSound.size(), 40000u);
  ASSERT_EQ(outputSound.size(), sourceSound.size());
  const double ratio = energy(outputSound) / energy(sourceSound);
  const double snr = signalToDifference(sourceSound, outputSound);
  std::printf("sound: power ratio %.3f, %.1f dB from the source\n", ratio, snr);
  EXPECT_NEAR(ratio, 1.0, 0.08);
  EXPECT_GT(snr, 20.5);

  // Levelled (the default), the same movie is turned by the recorded 10 degrees.
  const auto levelled = panofuse(dir.path(), "-stabilize:off source.mp4 levelled.mp4");
  ASSERT_EQ(levelled.status, 0) << levelled.out;
  const auto turned = stitchtest::decodeFrames(dir.path() / "levelled.mp4");
  ASSERT_EQ(turned.size(), source.size());
  EXPECT_LT(stitchtest::psnr(source[0], turned[0]), 30.0);
}
