// Helpers of the end-to-end stitching tests: camsynth movies with their expected pictures, the Panofuse
// program run with a time limit, output frames decoded by the ffmpeg program, and the figures the tests
// judge a stitch by (PSNR, the horizon's row, the turn between frames).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/camsynth/image.h"
#include "tools/camsynth/movie_settings.h"

namespace stitchtest {

struct ProgramRun {
  int status = -1;  // exit status; 124 when the time limit ended it
  std::string out;  // standard output and error, carriage returns as line ends
};

// Runs the Panofuse program in `dir` with `args` (already quoted), killed after `seconds`.
ProgramRun panofuse(const std::filesystem::path& dir, const std::string& args, int seconds = 300);

// A small camsynth movie: `height` rows, `seconds` long, one thread, the given model text.
camsynth::MovieSettings smallMovie(const std::filesystem::path& output, const std::string& model, int height,
                                   double seconds);
// Writes the movie (and its expected picture when the settings name one); fails the test otherwise.
void build(const camsynth::MovieSettings& settings);

// Every frame of a movie as RGB (full range as tagged), through the ffmpeg program.
std::vector<camsynth::RgbImage> decodeFrames(const std::filesystem::path& movie);
camsynth::RgbImage readPicture(const std::filesystem::path& png);

// Peak signal-to-noise ratio of two pictures of one size, in dB (99 for identical pictures).
double psnr(const camsynth::RgbImage& a, const camsynth::RgbImage& b);
// The luma (BT.601 weights, 0 … 255) below which `fraction` of the picture's pixels lie.
double lumaPercentile(const camsynth::RgbImage& picture, double fraction);
// The row of the scene's dark horizon line in each column (sub-pixel, the darkest run near the middle).
std::vector<double> horizonRows(const camsynth::RgbImage& picture);
// The turn about the vertical between two frames, in degrees: the horizontal shift that best matches
// the band around the horizon (a whole number of pixels, refined to a tenth by a parabola).
double headingChange(const camsynth::RgbImage& from, const camsynth::RgbImage& to);
// The mean over consecutive frames of the turn between them, in degrees.
double meanTurnPerFrame(const std::vector<camsynth::RgbImage>& frames);

}  // namespace stitchtest
