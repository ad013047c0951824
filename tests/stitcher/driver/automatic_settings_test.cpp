// The automatic stage of option parsing on camsynth movies: what the probe resolves (key-frame and
// preview intervals, bit rate, audio filter, stabilisation), the lines it prints, and the HEVC gate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "mp4/container.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/run_environment.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace {

// Runs the option parser on small generated movies and checks what it fills in, prints and
// returns. The suite set-up builds the movies once in a temporary folder; parse() then makes a
// command line around one of them, captures standard output during the call and returns the
// result, the exit reason and the text together. The tests compare these with the Option they
// passed in and with environment_.probe. The static context_ and dir_ are shared by all tests and
// must exist before make, spoilMedia or parse uses the folder.
class AutomaticSettings : public testing::Test {
protected:
  static void SetUpTestSuite() {
    GLTK::Console::init_locale();
    context_ = std::make_unique<GLTKContext>();
    ASSERT_TRUE(context_->init());
    ASSERT_TRUE(context_->makeCurrent());
    dir_ = std::make_unique<testsupport::TempDir>();
    camsynth::MovieSettings movie;
    make(movie, "kite.mov");
    movie.modelBox = "KESTO OMNIRA Tern";
    movie.makerNote.model = "KESTO OMNIRA Tern";
    movie.frameRate = {15, 1};
    make(movie, "tern15.mov");
    // The one settings object is reused, so it goes back to the defaults here; otherwise
    // locked.mov would inherit the Tern model and the 15 frames per second of the movie before it.
    movie = camsynth::MovieSettings{};
    movie.makerNote.stabilization = 5;
    make(movie, "locked.mov");
    movie = camsynth::MovieSettings{};
    movie.codec = camsynth::VideoCodec::HEVC;
    make(movie, "hevc.mov");
    // Built from the same settings as hevc.mov, so after the spoiling the two differ in their
    // media data and not in their codec.
    make(movie, "hevc_broken.mov");
    spoilMedia("hevc_broken.mov");
    make(camsynth::MovieSettings{}, "broken.mov");
    spoilMedia("broken.mov");
  }
  // Both objects are statics and would otherwise live until the program exits; the folder goes
  // first, then the context.
  static void TearDownTestSuite() {
    dir_.reset();
    context_.reset();
  }

  // Takes the settings by value, so the output path and the small size set here do not leak into
  // the caller's object, which goes on to describe the next movie. A failed ASSERT leaves only
  // this helper, not the set-up that called it.
  static void make(camsynth::MovieSettings movie, const std::string& name) {
    movie.output = (dir_->path() / name).string();
    movie.height = 64;
    movie.seconds = 1.0;
    movie.threads = 1;
    std::string error;
    ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
  }
  // Zeroes the media data: the tracks stay, no picture can be decoded.
  static void spoilMedia(const std::string& name) {
    MP4::Container c;
    ASSERT_TRUE(c.attach(dir_->wide(name)));
    GLTK::FileIO file(dir_->wide(name), 'a');
    ASSERT_TRUE(file.seek_set(c.mediaData()->payloadStart()));
    // The payload is the box size less its header. Writing size() zeros from payloadStart() would
    // run past the end of the box by the length of the header.
    const std::vector<uint8_t> zeros(c.mediaData()->size() - c.mediaData()->headerSize(), 0);
    ASSERT_EQ(file.write(zeros.data(), zeros.size()), static_cast<int64_t>(zeros.size()));
  }

  struct Parsed {
    bool result;
    ExitStatus reason;
    std::string printed;
  };
  // Lays the command line out as program name, then args, then the movie as the last argument. The
  // caller passes its own Option so that it can look at the fields afterwards, also when the parse
  // fails.
  Parsed parse(Option& option, const std::string& movie, std::vector<std::wstring> args = {}) {
    std::vector<std::wstring> storage{(dir_->path() / "Panofuse.osx").wstring()};
    storage.insert(storage.end(), args.begin(), args.end());
    storage.push_back(dir_->wide(movie));
    std::vector<wchar_t*> argv;
    // The pointers are taken only once storage is complete: a later push_back could move the
    // strings and leave argv dangling. The closing null is not part of the count passed to the
    // parser.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The reason starts as kExitDone, so a parse that never sets it reads as a normal end.
    Parsed p{false, kExitDone, {}};
    testing::internal::CaptureStdout();
    p.result = option.parse(static_cast<int>(storage.size()), argv.data(), environment_, p.reason);
    p.printed = testing::internal::GetCapturedStdout();
    return p;
  }

  // A member of the fixture, which gtest creates anew for each test: it carries over between the
  // parses of a loop inside one test, but not from test to test.
  RunEnvironment environment_;  // what the last parse learnt beside the options (the probe result)
  static std::unique_ptr<GLTKContext> context_;
  static std::unique_ptr<testsupport::TempDir> dir_;
};

std::unique_ptr<GLTKContext> AutomaticSettings::context_;
std::unique_ptr<testsupport::TempDir> AutomaticSettings::dir_;

TEST_F(AutomaticSettings, NewerCameraAtThirtyFrames) {
  Option option;
  const Parsed p = parse(option, "kite.mov");
  ASSERT_TRUE(p.result) << p.printed;
  EXPECT_EQ(p.reason, kExitDone);
  EXPECT_EQ(option.frameWidth, 128);
  EXPECT_EQ(option.codec, 1);
  EXPECT_EQ(option.keyFrameInterval, 30);
  EXPECT_EQ(option.thumbInterval, 30);
  EXPECT_EQ(option.audioFilter, 0);
  EXPECT_EQ(option.videoBitRate, 16000000u);
  // -1 is what the probe holds when no -accFilter is given; the tests below get 0 from "off" and 1
  // from "1".
  EXPECT_EQ(environment_.probe.accFilter, -1);
  EXPECT_TRUE(environment_.probe.hasGyroData);
  EXPECT_EQ(option.stabilization.yaw, 1);
  EXPECT_EQ(option.stabilization.image, 0);
  EXPECT_EQ(option.stabilization.exif, 4);
  // The source's rate depends on how the movie was encoded, so the expected line is made from the
  // probe's value and not from a fixed number.
  const std::string measured = std::to_string(static_cast<unsigned long>(environment_.probe.videoBitRate));
  // Comparing the whole text also pins the order of the lines and rules out additional ones.
  EXPECT_EQ(p.printed,
            "source movie model: KESTO OMNIRA Kite (20001)\n"
            "source movie panoramaImageType: 2\n"
            "H.264 detected.\n"
            "key-frame interval: 30\n"
            "source video bitrate: " + measured + "\n"
            "detect default bitrate: 128/30.00fps, videoQuality:0, hevc:0\n"
            "output video bitrate: 16000000\n"
            "Stabilizer mode: yaw:enabled,image:disabled,source:0,exif:4.\n");
}

TEST_F(AutomaticSettings, OldestCameraAtFifteenFrames) {
  Option option;
  const Parsed p = parse(option, "tern15.mov", {L"-accFilter:off", L"-vw:3840"});
  ASSERT_TRUE(p.result) << p.printed;
  EXPECT_EQ(option.keyFrameInterval, 15);
  EXPECT_EQ(option.thumbInterval, 15);
  EXPECT_EQ(option.audioFilter, 1) << "the first camera's microphones get the noise filter";
  EXPECT_EQ(environment_.probe.accFilter, 0);
  EXPECT_EQ(option.videoBitRate, 56000000u) << "the requested width decides the default rate";
  EXPECT_FALSE(environment_.probe.hasGyroData);
  // Without a gyroscope the heading cannot be held: image stabilisation takes over.
  EXPECT_EQ(option.stabilization.yaw, 0);
  // The exif value follows the mode: image stabilisation gives 8 here, where yaw gave 4 for
  // kite.mov.
  EXPECT_EQ(option.stabilization.image, 1);
  EXPECT_NE(p.printed.find("detect default bitrate: 3840/15.00fps, videoQuality:0, hevc:0\n"), std::string::npos);
  EXPECT_NE(p.printed.find("Stabilizer mode: yaw:disabled,image:enabled,image_gain:1,source:0,exif:8.\n"),
            std::string::npos);
}

// Without arguments kite.mov gets 30, 16000000, 0, 30 and -1 for these five values, as the first
// test shows. Each value given here differs from that, so an automatic value that overwrote it
// would be noticed.
TEST_F(AutomaticSettings, GivenValuesAreKept) {
  Option option;
  const Parsed p = parse(option, "kite.mov", {L"-ki:10", L"-vb:5000", L"-al:on", L"-thumbInterval:7", L"-accFilter:1"});
  ASSERT_TRUE(p.result);
  EXPECT_EQ(option.keyFrameInterval, 10);
  EXPECT_EQ(option.videoBitRate, 5000u);
  EXPECT_EQ(option.audioFilter, 1);
  EXPECT_EQ(option.thumbInterval, 7);
  EXPECT_EQ(environment_.probe.accFilter, 1);
  EXPECT_EQ(p.printed.find("key-frame interval"), std::string::npos);
  // The word occurs in the source, default and output rate lines, so this one search shows that a
  // given rate silences all three.
  EXPECT_EQ(p.printed.find("bitrate"), std::string::npos);
}

// With no arguments this movie gets yaw 1 and exif 4. Either form of -tf alone turns that to
// zeros, and also beats -lockDir, which by itself gives yaw 2 and exif 5. An explicit -stabilize
// still wins over -tf.
TEST_F(AutomaticSettings, FixedTiltTurnsAutomaticStabilisationOff) {
  const struct {
    std::vector<std::wstring> args;
    int yaw, image, exif;
  } cases[] = {
      {{L"-tf:off"}, 0, 0, 0},
      {{L"-tf:0"}, 0, 0, 0},
      {{L"-tf:0", L"-lockDir"}, 0, 0, 0},
      {{L"-tf:0", L"-stabilize:yaw"}, 1, 0, 4},
      {{L"-tf:-3", L"-stabilize:image"}, 0, 1, 8},
      {{L"-lockDir"}, 2, 0, 5},
  };
  for (const auto& c : cases) {
    // A new Option for each row, because parse writes its results into it and a value left by one
    // row could pass for the next row's.
    Option option;
    const Parsed p = parse(option, "kite.mov", c.args);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(option.stabilization.yaw, c.yaw) << GLTK::wchar::wcs2mbs(c.args.back());
    EXPECT_EQ(option.stabilization.image, c.image) << GLTK::wchar::wcs2mbs(c.args.back());
    EXPECT_EQ(option.stabilization.exif, c.exif) << GLTK::wchar::wcs2mbs(c.args.back());
  }
}

TEST_F(AutomaticSettings, CameraStabilisedMovieIsLeftAlone) {
  Option option;
  const Parsed p = parse(option, "locked.mov");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(option.stabilization.yaw, 0);
  // resolvedYaw 2 and exif 5 are the numbers -lockDir produces in the test above, but yaw itself
  // stays 0, so nothing more is stabilised.
  EXPECT_EQ(option.stabilization.resolvedYaw, 2);
  EXPECT_EQ(option.stabilization.exif, 5);
  EXPECT_NE(p.printed.find("Stabilizer mode: yaw:disabled,image:disabled,source:5,exif:5.\n"), std::string::npos);
}

// The gate looks at both ends: an HEVC source is refused even when H.264 output is asked for, and
// HEVC output is refused even from an H.264 source. -enableH265 opens it in both directions.
TEST_F(AutomaticSettings, HevcGate) {
  const struct {
    const char* movie;
    std::vector<std::wstring> args;
    bool result;
    ExitStatus reason;
  } cases[] = {
      {"hevc.mov", {}, false, kExitHevcNotEnabled},
      {"hevc.mov", {L"-h264"}, false, kExitHevcNotEnabled},
      {"hevc.mov", {L"-enableH265"}, true, kExitDone},
      {"kite.mov", {L"-h265"}, false, kExitHevcNotEnabled},
      {"kite.mov", {L"-h265", L"-enableH265"}, true, kExitDone},
  };
  for (const auto& c : cases) {
    Option option;
    const Parsed p = parse(option, c.movie, c.args);
    EXPECT_EQ(p.result, c.result) << c.movie << " " << c.args.size();
    EXPECT_EQ(p.reason, c.reason) << c.movie << " " << c.args.size();
  }
  Option option;
  // The result is not checked again, since the table already has this command line; the call is
  // here for the fields it fills in.
  parse(option, "hevc.mov", {L"-enableH265"});
  EXPECT_EQ(option.codec, 2);
  EXPECT_EQ(option.videoBitRate, 8000000u) << "HEVC halves the default rate";
}

TEST_F(AutomaticSettings, SourcesThatCannotBeProbed) {
  const struct {
    const char* movie;
    ExitStatus reason;
    bool frameSizeLine;
  } cases[] = {
      {"broken.mov", kExitUsage, true},
      {"hevc_broken.mov", kExitHevcNotEnabled, true},
      {"missing.mov", kExitUsage, false},
  };
  for (const auto& c : cases) {
    Option option;
    // HEVC is enabled for every row, so the gate is not what stops hevc_broken.mov:
    // kExitHevcNotEnabled also comes back when permitted HEVC yields no picture. The missing file
    // fails without the frame size line.
    const Parsed p = parse(option, c.movie, {L"-enableH265"});
    EXPECT_FALSE(p.result) << c.movie;
    EXPECT_EQ(p.reason, c.reason) << c.movie;
    EXPECT_EQ(p.printed.find("Failed to acquire frame size.\n") != std::string::npos, c.frameSizeLine) << p.printed;
    EXPECT_EQ(p.printed.find("Stabilizer mode"), std::string::npos);
  }
  dir_->write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  Option option;
  const Parsed p = parse(option, "notes.txt");
  EXPECT_FALSE(p.result);
  // option.source is filled in even though the parse failed, and the message names it.
  EXPECT_EQ(p.reason, kExitUsage);
  // Said before the usage text, which alone would leave the user guessing.
  EXPECT_EQ(p.printed, "the source " + GLTK::wchar::wcs2mbs(option.source) + " could not be read as a camera movie.\n");
}

}  // namespace
