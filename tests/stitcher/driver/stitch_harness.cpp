// Helpers of the end-to-end stitching tests (see stitch_harness.h).
#include "tests/stitcher/driver/stitch_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/camsynth/movie_builder.h"
#include "tools/camsynth/png_file.h"

namespace stitchtest {

namespace {

// Runs the stitcher and the ffmpeg tools through the shell, and turns the pictures they give into
// numbers a test can compare with a limit. A test describes a movie with smallMovie, writes it
// with build, stitches it with panofuse and reads the result with decodeFrames; the measuring
// functions then work on plain RGB pictures in memory and share no state. Paths placed in a shell
// command pass through the quoting function that starts here.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the text, adds an escaped
  // quote and opens the text again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A program ended by a signal has no exit code; -1 keeps it apart from the codes 0 to 255.
int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

ProgramRun panofuse(const std::filesystem::path& dir, const std::string& args, int seconds) {
  // The redirection is opened after the cd, so `dir` has to be absolute for this path to name the
  // same file in the shell and in the read below. A second run in the same folder overwrites the
  // log.
  const std::filesystem::path log = dir / "panofuse.log";
  // timeout sends its ending signal after `seconds`, and with -k 5 a kill 5 seconds later if the
  // program is still running.
  const std::string command = "cd " + quoted(dir.string()) + " && timeout -k 5 " + std::to_string(seconds) + " " +
                              quoted(std::string(OMNIRA_BIN_DIR) + "/Panofuse") + " " + args + " > " +
                              quoted(log.string()) + " 2>&1";
  ProgramRun run;
  run.status = exitStatus(std::system(command.c_str()));
  std::ostringstream text;
  text << std::ifstream(log).rdbuf();
  run.out = text.str();
  std::replace(run.out.begin(), run.out.end(), '\r', '\n');
  return run;
}

camsynth::MovieSettings smallMovie(const std::filesystem::path& output, const std::string& model, int height,
                                   double seconds) {
  camsynth::MovieSettings s;
  s.output = output.string();
  s.height = height;
  s.seconds = seconds;
  s.threads = 2;
  s.audioChannels = 1;
  s.modelBox = model;
  s.makerNote.model = model;
  return s;
}

void build(const camsynth::MovieSettings& settings) {
  std::string error;
  // The assertion returns from this function only; the calling test goes on unless it checks for a
  // fatal failure itself.
  ASSERT_TRUE(camsynth::buildMovie(settings, error)) << error;
}

std::vector<camsynth::RgbImage> decodeFrames(const std::filesystem::path& movie) {
  std::vector<camsynth::RgbImage> frames;
  // The csv form without a section name prints just the two numbers, such as 1920,960, which the
  // scan below expects.
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                            quoted(movie.string());
  int width = 0, height = 0;
  if (FILE* p = ::popen(probe.c_str(), "r")) {
    if (std::fscanf(p, "%d,%d", &width, &height) != 2) width = height = 0;
    ::pclose(p);
  }
  // A failed probe gives an empty list, so callers should check the number of frames before using
  // one.
  if (width <= 0 || height <= 0) return frames;
  const std::string decode = "ffmpeg -v error -i " + quoted(movie.string()) + " -f rawvideo -pix_fmt rgb24 -";
  FILE* p = ::popen(decode.c_str(), "r");
  if (p == nullptr) return frames;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  for (;;) {
    camsynth::RgbImage frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(bytes);
    // A short read means the end of the stream; an incomplete last frame is dropped.
    if (std::fread(frame.pixels.data(), 1, bytes, p) != bytes) break;
    frames.push_back(std::move(frame));
  }
  ::pclose(p);
  return frames;
}

camsynth::RgbImage readPicture(const std::filesystem::path& png) {
  camsynth::RgbImage image;
  std::string error;
  EXPECT_TRUE(camsynth::readPng(png.string(), image, error)) << error;
  return image;
}

double psnr(const camsynth::RgbImage& a, const camsynth::RgbImage& b) {
  // Pictures that cannot be compared score 0 dB, so a test that asks for a minimum fails.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = static_cast<double>(a.pixels[i]) - static_cast<double>(b.pixels[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.pixels.size());
  // A mean squared error of 1 gives about 48.1 dB. Identical pictures would divide by zero, hence
  // the fixed 99.
  return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double lumaPercentile(const camsynth::RgbImage& picture, double fraction) {
  std::vector<double> luma;
  luma.reserve(picture.pixels.size() / 3);
  for (size_t i = 0; i + 2 < picture.pixels.size(); i += 3) {
    luma.push_back(0.299 * picture.pixels[i] + 0.587 * picture.pixels[i + 1] + 0.114 * picture.pixels[i + 2]);
  }
  if (luma.empty()) return 0.0;
  // With 10 pixels a fraction of 0.5 picks index 5, the sixth darkest; a fraction of 1 would give
  // index 10 and is held at 9.
  const size_t k = std::min(luma.size() - 1, static_cast<size_t>(fraction * static_cast<double>(luma.size())));
  std::nth_element(luma.begin(), luma.begin() + static_cast<std::ptrdiff_t>(k), luma.end());
  return luma[k];
}

std::vector<double> horizonRows(const camsynth::RgbImage& picture) {
  std::vector<double> rows(static_cast<size_t>(picture.width), 0.0);
  // For 960 rows the search covers rows 320 to 639, which keeps dark parts of the sky or ground
  // far from the middle out of it.
  const int band = picture.height / 6;
  const int middle = picture.height / 2;
  for (int x = 0; x < picture.width; ++x) {
    auto luma = [&](int y) {
      const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
      return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    int darkest = middle;
    for (int y = middle - band; y < middle + band; ++y) {
      if (luma(y) < luma(darkest)) darkest = y;
    }
    // The line is a few pixels wide: the centre of its darkness below the local background.
    const double background = std::max(luma(std::max(0, darkest - 6)), luma(std::min(picture.height - 1, darkest + 6)));
    double weight = 0.0, centre = 0.0;
    for (int y = std::max(0, darkest - 4); y <= std::min(picture.height - 1, darkest + 4); ++y) {
      // Rows brighter than the background count as zero, so they cannot pull the centre away from
      // the line.
      const double w = std::max(0.0, background - luma(y));
      weight += w;
      centre += w * (y + 0.5);
    }
    // A column without contrast has no weight to divide by and falls back to the centre of its
    // darkest row.
    rows[static_cast<size_t>(x)] = weight > 0.0 ? centre / weight : darkest + 0.5;
  }
  return rows;
}

// Tries whole-pixel shifts of `to` against `from` and fits a parabola through the best cost and
// its two neighbours. Both pictures must have one size, since `to` is indexed with the size of
// `from`. A positive result means the scene moved to the right.
double headingChange(const camsynth::RgbImage& from, const camsynth::RgbImage& to) {
  const int w = from.width;
  const int top = from.height * 3 / 8, bottom = from.height * 5 / 8;
  const int range = w / 12;  // ±30°
  auto cost = [&](int shift) {
    double sum = 0.0;
    for (int y = top; y < bottom; y += 2) {
      for (int x = 0; x < w; x += 2) {
        // The panorama closes on itself, so columns wrap. The second modulo handles negative
        // values: with w = 1920, column 0 and shift -5 give 1915.
        const int xs = ((x + shift) % w + w) % w;
        for (int c = 0; c < 3; ++c) {
          sum += std::abs(static_cast<int>(from.pixels[(static_cast<size_t>(y) * w + x) * 3 + c]) -
                          static_cast<int>(to.pixels[(static_cast<size_t>(y) * w + xs) * 3 + c]));
        }
      }
    }
    return sum;
  };
  int best = 0;
  double bestCost = cost(0);
  for (int s = -range; s <= range; ++s) {
    const double c = cost(s);
    // Starting from shift 0 with a strict comparison reports no turn when the frames are
    // featureless and the costs are equal.
    if (c < bestCost) {
      bestCost = c;
      best = s;
    }
  }
  const double left = cost(best - 1), right = cost(best + 1);
  const double curvature = left - 2.0 * bestCost + right;
  // Costs of 120, 100 and 110 give a curvature of 30 and a correction of 0.5 × 10 / 30, about 0.17
  // pixels towards the cheaper side. A flat or inverted curve is left unrefined.
  const double refined = best + (curvature > 0.0 ? 0.5 * (left - right) / curvature : 0.0);
  return refined * 360.0 / w;
}

double meanTurnPerFrame(const std::vector<camsynth::RgbImage>& frames) {
  if (frames.size() < 2) return 0.0;
  double sum = 0.0;
  // Absolute turns are summed, so shaking left and right adds up instead of cancelling.
  for (size_t i = 1; i < frames.size(); ++i) sum += std::fabs(headingChange(frames[i - 1], frames[i]));
  return sum / static_cast<double>(frames.size() - 1);
}

}  // namespace stitchtest
