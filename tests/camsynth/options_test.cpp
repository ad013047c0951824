// The camsynth command line: what each option sets, and that malformed values are refused.
#include <gtest/gtest.h>

#include "tools/camsynth/camera_boxes.h"
#include "tools/camsynth/movie_builder.h"
#include "tools/camsynth/options.h"

namespace camsynth {
namespace {

// Feeds argument lists to parseCommandLine and looks at the MovieSettings that come out. Refusal
// has two stages: parseCommandLine rejects text it cannot read, while validateSettings rejects
// settings that were read correctly but cannot make a movie. The tests keep the stages apart, so a
// check moved from one to the other shows up as a failure. parsed is for lists that must succeed;
// it records a failure with the parser's message but still returns the line, so the checks after
// it run.
CommandLine parsed(std::vector<std::string> args) {
  CommandLine line;
  std::string error;
  EXPECT_TRUE(parseCommandLine(args, line, error)) << error;
  return line;
}

TEST(CamsynthOptions, DefaultsMakeALevelKiteMovieWithATiffMakerNote) {
  const MovieSettings s = parsed({"out.mp4"}).settings;
  EXPECT_EQ(s.output, "out.mp4");
  EXPECT_EQ(s.width(), 1920);
  EXPECT_EQ(s.frameRate.numerator, 30);
  // Two seconds at 30 frames per second when no duration is given.
  EXPECT_EQ(s.frameCount(), 60);
  EXPECT_EQ(s.modelBox.value_or(""), "KESTO OMNIRA Kite");
  EXPECT_EQ(s.makerNoteForm, MakerNoteForm::Tiff);
  EXPECT_EQ(s.makerNote.projectionType, 2);
  EXPECT_EQ(s.audioChannels, 2);
  EXPECT_EQ(s.colour, ColourMatrix::BT709);
  // Taken well after the start, so a default motion that turned would show.
  EXPECT_EQ(s.motion.at(5).yaw, 0);
  std::string error;
  EXPECT_TRUE(validateSettings(s, error)) << error;
}

TEST(CamsynthOptions, EachOptionSetsItsField) {
  const MovieSettings s = parsed({"--size", "640x320", "--fps", "29.97", "--duration", "3.5", "--codec", "hevc", "--audio",
                              "mono", "--motion", "yaw", "--roll", "4", "--yaw-rate", "-10", "--model", "ibis",
                              "--maker-note", "bare", "--zenith", "1.5,-2", "--compass", "12", "--top-bottom", "-1",
                              "--stabilization", "3", "--quality", "7", "--stitching", "--expect", "e.png",
                              "--expect-view", "level", "--colour", "bt601", "--seed", "9", "--threads", "1", "--fov", "210", "m.mp4"})
                            .settings;
  EXPECT_EQ(s.height, 320);
  EXPECT_EQ(s.frameRate.numerator, 30000);
  EXPECT_EQ(s.frameRate.denominator, 1001);
  // 3.5 × 30000 / 1001 is 104.895, which becomes 105 whole frames.
  EXPECT_EQ(s.frameCount(), 105);  // 3.5 s × 29.97
  EXPECT_EQ(s.codec, VideoCodec::HEVC);
  EXPECT_EQ(s.audioChannels, 1);
  EXPECT_EQ(s.motion.roll, 4);
  EXPECT_EQ(s.motion.yawPerSecond, -10);  // the adjustment wins over the preset's 30
  EXPECT_EQ(s.modelBox.value_or(""), "KESTO OMNIRA Ibis");
  // One --model sets both places, and the short name "ibis" is expanded to the full text in each.
  EXPECT_EQ(s.makerNote.model, "KESTO OMNIRA Ibis");
  EXPECT_EQ(s.makerNoteForm, MakerNoteForm::Bare);
  // Giving --zenith or --compass stops the value being derived from the motion. The --zenith pair
  // is roll, then pitch.
  EXPECT_FALSE(s.zenithFromMotion);
  EXPECT_EQ(s.makerNote.zenithPitch, -2);
  EXPECT_FALSE(s.compassFromMotion);
  EXPECT_EQ(s.makerNote.topBottomCorrection, -1);
  EXPECT_EQ(s.makerNote.stabilization, 3);
  EXPECT_EQ(s.makerNote.quality, 7);
  EXPECT_TRUE(s.stitchingGeometry);
  EXPECT_EQ(s.expectPath, "e.png");
  EXPECT_EQ(s.expectView, ExpectView::Level);
  EXPECT_EQ(s.colour, ColourMatrix::BT601);
  EXPECT_EQ(s.seed, 9u);
  EXPECT_EQ(s.threads, 1u);
  EXPECT_EQ(s.fovDegrees, 210);
  EXPECT_EQ(s.output, "m.mp4");

  const MovieSettings other = parsed({"--model", "Some Camera", "--no-model-box", "--maker-note", "none", "o.mp4"}).settings;
  // --no-model-box drops only the box; the maker-note fields keep the name. A name that is not a
  // known short form is taken as it stands.
  EXPECT_FALSE(other.modelBox.has_value());
  EXPECT_FALSE(other.makerNoteForm.has_value());
  EXPECT_EQ(other.makerNote.model, "Some Camera");
  EXPECT_EQ(parsed({"--model", "unknown", "o.mp4"}).settings.modelBox.value_or(""), kUnknownModel);
  // Neither --help nor --version needs an output file.
  EXPECT_TRUE(parsed({"--help"}).help);
  EXPECT_TRUE(parsed({"--version"}).version);
}

TEST(CamsynthOptions, MalformedArgumentsAreRefusedWithAMessage) {
  // Each list breaks one rule. 642x321 has the right 2:1 shape and fails only for its odd height,
  // and -2 is refused for --top-bottom although -1 is accepted above.
  const std::vector<std::vector<std::string>> bad = {
      {"--size", "640x321", "o.mp4"},   // width is not twice the height
      {"--size", "642x321", "o.mp4"},   // odd height
      {"--size", "640", "o.mp4"},
      {"--fps", "25", "o.mp4"},
      {"--duration", "2s", "o.mp4"},
      {"--duration"},                   // value missing
      {"--codec", "vp9", "o.mp4"},
      {"--audio", "5.1", "o.mp4"},
      {"--motion", "spin", "o.mp4"},
      {"--maker-note", "xml", "o.mp4"},
      {"--zenith", "3", "o.mp4"},
      {"--top-bottom", "-2", "o.mp4"},
      {"--threads", "0", "o.mp4"},
      {"--expect-view", "side", "o.mp4"},
      {"--colour", "bt2020", "o.mp4"},
      {"--frobnicate", "o.mp4"},
      {"a.mp4", "b.mp4"},
  };
  for (const auto& args : bad) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(parseCommandLine(args, line, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
  // Values that parse but describe no movie are caught before any work starts.
  const std::vector<std::vector<std::string>> impossible = {
      {}, {"--duration", "0", "o.mp4"}, {"--duration", "-1", "o.mp4"}, {"--fov", "170", "o.mp4"}};
  // The empty list parses because a missing output is noticed only by validateSettings. A 170°
  // lens reaches 85° off its axis, so two back to back would leave a gap at the seam.
  for (const auto& args : impossible) {
    CommandLine line;
    std::string error;
    // Parsing has to succeed here, otherwise the refusal below would not be the validator's.
    ASSERT_TRUE(parseCommandLine(args, line, error)) << error;
    EXPECT_FALSE(validateSettings(line.settings, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace camsynth
