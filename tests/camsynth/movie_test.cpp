// Whole camsynth movies, made by the program itself: read back by the project's box reader,
// maker-note parser and movie reader, and accepted by ffprobe and exiftool; byte-identical when made
// twice; refused cleanly when the arguments or the output place are bad.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/video_reader.h"
#include "meta/exif_parser.h"
#include "meta/meta_builder.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/png_file.h"

namespace {

using testsupport::CommandResult;

// Runs the camsynth program through the shell, with output going into temporary directories, and
// judges it by exit status, printed text and the files it leaves. Stderr is folded into the
// captured output, so error messages can be searched and an empty or exact output also proves that
// no tool complained. The first test takes a table of command lines and sends each movie through
// ffprobe, exiftool, the movie reader, the box reader and, where there is one, the maker-note
// parser. The other two compare whole files between runs and check how failures end.
CommandResult run(const std::string& command) { return testsupport::runCommand(command + " 2>&1"); }

// The trailing space lets callers append their arguments directly.
std::string camsynth() { return std::string(OMNIRA_BIN_DIR) + "/camsynth --quiet "; }

// Returns key=value lines for the chosen stream. Counting frames makes ffprobe read the whole
// stream, so nb_read_frames is what is really there and not what a header claims. A stream that
// does not exist gives an empty string.
std::string probe(const std::filesystem::path& movie, const std::string& stream, const std::string& entries) {
  return run("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" + entries +
             " -of default=noprint_wrappers=1 '" + movie.string() + "'")
      .output;
}

// Reads a big-endian number as MP4 stores it. Each high byte is widened before its shift so that
// the top one cannot land in a sign bit. There is no bounds check: at + 3 must lie inside b.
uint32_t be32(const testsupport::Bytes& b, uint64_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// One command line with what must be read back from its movie. The frame count follows from
// duration and rate: 2 s at 15 is 30, 0.5 s at 30 is 15, and 1 s at 29.97 comes to 30.
struct Variant {
  const char* name;
  std::string args;
  std::string codec;
  // Written as ffprobe prints it, a fraction.
  std::string frameRate;
  int frames;
  int channels;  // 0: no audio stream
  std::string model;  // empty: no @mod box
  bool makerNote;
  bool stitching;
};

TEST(CamsynthMovie, EveryVariantReadsBackEverywhereWithItsFieldsAsWritten) {
  const Variant variants[] = {
      {"h264 30 stereo tiff", "--size 256x128 --duration 1 --motion wobble", "h264", "30/1", 30, 2,
       "KESTO OMNIRA Kite", true, false},
      {"hevc 29.97 mono bare", "--size 320x160 --duration 1 --fps 29.97 --codec hevc --audio mono --model tern "
       "--maker-note bare --stitching --motion yaw",
       "hevc", "30000/1001", 30, 1, "KESTO OMNIRA Tern", true, true},
      {"h264 15 silent unknown", "--size 128x64 --duration 2 --fps 15 --audio none --model unknown --maker-note none",
       "h264", "15/1", 30, 0, "KESTO OMNIRA Prototype", false, false},
      {"no camera boxes", "--size 128x64 --duration 0.5 --no-model-box --maker-note none --motion tilt", "h264", "30/1",
       15, 2, "", false, false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    const auto movie = dir.path() / "movie.mp4";
    const CommandResult made = run(camsynth() + v.args + " --sensors none '" + movie.string() + "'");
    // Everything below needs the file, so a failed run ends the whole test, including the variants
    // still to come.
    ASSERT_EQ(made.status, 0) << made.output;

    // Independent tools.
    const std::string video = probe(movie, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames,color_range");
    EXPECT_NE(video.find("codec_name=" + v.codec), std::string::npos) << video;
    EXPECT_NE(video.find("r_frame_rate=" + v.frameRate), std::string::npos) << video;
    EXPECT_NE(video.find("nb_read_frames=" + std::to_string(v.frames)), std::string::npos) << video;
    // ffprobe's name for full-range video.
    EXPECT_NE(video.find("color_range=pc"), std::string::npos) << video;
    const std::string audio = probe(movie, "a", "channels");
    if (v.channels) {
      EXPECT_NE(audio.find("channels=" + std::to_string(v.channels)), std::string::npos) << audio;
    } else {
      EXPECT_EQ(audio, "");
    }
    const CommandResult exif = run("exiftool -validate -warning -error -a '" + movie.string() + "'");
    EXPECT_EQ(exif.status, 0);
    // The whole output is compared, so a single extra warning or error line fails the test.
    EXPECT_EQ(exif.output, "Validate                        : OK\n");

    // The project's movie reader.
    GLTKVideoReader reader;
    MediaSize size;
    MediaTime duration;
    float rate = 0;
    ASSERT_TRUE(reader.describeSource(movie.string(), size, duration, rate));
    EXPECT_EQ(size.width, 2 * size.height);
    // std::stod stops at the slash, which is right for "30/1" but would turn "30000/1001" into
    // 30000, hence the special case.
    EXPECT_NEAR(rate, v.frameRate == "30000/1001" ? 29.97 : std::stod(v.frameRate), 0.01);
    EXPECT_EQ(reader.audioSampleRate(), v.channels ? 48000.f : 0.f);
    ASSERT_TRUE(reader.start(movie.string(), MediaSize{0, 0}));
    int frames = 0;
    // The callback may be handed an empty image, which is not counted. The loop has no body
    // because the counting happens in the callback.
    while (reader.loadNextFrame([&](const PixelBufferRef& image, MediaTime) {
      if (image) ++frames;
    })) {
    }
    EXPECT_EQ(frames, v.frames);
    reader.stop();

    // The project's box reader: moov last, the camera boxes in moov.udta, chunk offsets in mdat.
    const testsupport::Bytes bytes = testsupport::readFile(movie);
    MP4::Container container;
    ASSERT_TRUE(container.attach(movie.wstring()));
    ASSERT_NE(container.movie(), nullptr);
    ASSERT_NE(container.mediaData(), nullptr);
    // Nothing may follow moov: its end is the end of the file, and mdat starts before it.
    EXPECT_EQ(container.movie()->end(), bytes.size());
    EXPECT_LT(container.mediaData()->start(), container.movie()->start());
    container.find("moov.trak.mdia.minf.stbl.stco", [&](const MP4::BOX& box) {
      const auto& stco = static_cast<const MP4::STCO&>(box);
      // Only the first chunk offset of a table is checked. It is a position in the file, so it
      // must fall inside the mdat payload, past that box's header.
      const uint64_t first = be32(bytes, stco.tablePosition());
      EXPECT_GE(first, container.mediaData()->payloadStart());
      EXPECT_LT(first, container.mediaData()->end());
      return true;
    });
    const MP4::BOX* mod = container.findFirst("moov.udta.@mod");
    if (v.model.empty()) {
      EXPECT_EQ(mod, nullptr);
    } else {
      ASSERT_NE(mod, nullptr);
      EXPECT_EQ(std::string(bytes.begin() + mod->payloadStart(), bytes.begin() + mod->end()), v.model);
    }
    const MP4::BOX* rmkn = container.findFirst("moov.udta.RMKN");
    // Checks both directions: the box must be there when asked for and absent when not.
    ASSERT_EQ(rmkn != nullptr, v.makerNote);
    if (rmkn) {
      ExifParser parser;
      ExifParser::OMNIRA record;
      try {
        parser.attachRMKN(bytes.data() + rmkn->payloadStart(), rmkn->end() - rmkn->payloadStart());
        parser.readOMNIRA(record);
      } catch (const ExifError& error) {
        // Leaves the test at once, since the record could not be compared.
        FAIL() << error.what();
      }
      EXPECT_EQ(record.type, 2);
      EXPECT_EQ(record.stitching.isValid(), v.stitching);
      if (v.stitching) {
        // Each lens circle fills a square half of the frame, so its centre is at half the height:
        // 80 for the 320x160 movie.
        EXPECT_EQ(record.stitching.fishMovCenter.x, static_cast<int>(size.height / 2));
      }
      // No variant passes --top-bottom or --stabilization, so these are the program's defaults.
      EXPECT_EQ(record.adjZenith, 1);
      EXPECT_EQ(record.stabilize, 0);
    }
  }
}

TEST(CamsynthMovie, SameArgumentsGiveTheSameBytesWhateverTheThreads) {
  testsupport::TempDir dir;
  const std::string args = "--size 256x128 --duration 0.5 --motion wobble --stitching ";
  const auto a = dir.path() / "a.mp4", b = dir.path() / "b.mp4";
  const auto ea = dir.path() / "a.png", eb = dir.path() / "b.png";
  // The two runs differ only in thread count and file names, so neither may leave a trace in the
  // movie or the expected picture.
  ASSERT_EQ(run(camsynth() + args + "--threads 1 --expect '" + ea.string() + "' '" + a.string() + "'").status, 0);
  ASSERT_EQ(run(camsynth() + args + "--threads 2 --expect '" + eb.string() + "' '" + b.string() + "'").status, 0);
  EXPECT_EQ(testsupport::readFile(a), testsupport::readFile(b));
  EXPECT_EQ(testsupport::readFile(ea), testsupport::readFile(eb));
  camsynth::RgbImage expected;
  std::string error;
  ASSERT_TRUE(camsynth::readPng(ea.string(), expected, error)) << error;
  EXPECT_EQ(expected.width, 256);
  EXPECT_EQ(expected.height, 128);
  // Another seed is another world.
  const auto c = dir.path() / "c.mp4";
  // Runs without --threads or --expect. The pair above shows that the thread count leaves the
  // bytes alone, so the difference comes from the seed.
  ASSERT_EQ(run(camsynth() + args + "--seed 2 '" + c.string() + "'").status, 0);
  EXPECT_NE(testsupport::readFile(a), testsupport::readFile(c));
}

TEST(CamsynthMovie, BadRequestsFailWithoutLeavingFilesBehind) {
  testsupport::TempDir dir;
  const auto movie = dir.path() / "movie.mp4";
  const CommandResult badOption = run(camsynth() + "--fps 24 '" + movie.string() + "'");
  // Status 2 means the command line was refused, 1 that a valid request failed while running.
  EXPECT_EQ(badOption.status, 2);
  EXPECT_NE(badOption.output.find("--fps"), std::string::npos);
  EXPECT_EQ(run(camsynth()).status, 2);  // no output named

  const CommandResult unwritable = run(camsynth() + "--size 64x32 --duration 0.2 '" + (dir.path() / "missing" / "m.mp4").string() + "'");
  EXPECT_EQ(unwritable.status, 1);
  // Covers all three failed runs: no partial movie is left, and the "missing" directory was not
  // created to make room for one.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  const CommandResult help = run(std::string(OMNIRA_BIN_DIR) + "/camsynth --help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--size", "--fps", "--duration", "--codec", "--audio", "--motion", "--model",
                             "--maker-note", "--expect"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

}  // namespace
