// Option parsing: the argument table, the configuration file, default paths and the early exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "stitcher/driver/option.h"
#include "stitcher/driver/run_environment.h"

namespace fs = std::filesystem;

namespace {

// These tests feed command lines and configuration files to the option parser and compare the
// filled-in fields, the printed text, the result and the exit reason with expected values. The
// fixture gives each test a directory of its own that serves both as the program's folder and as
// the root of the user's configuration, while one GL context is shared by the whole suite. The
// parse() helper turns a list of wide strings into argv, captures standard output and strips the
// complaints about the missing source, so that exact comparisons are possible. The RendererChoice
// tests do without the fixture: they pass renderer names and device folders straight to the
// functions that decide.
class OptionTest : public ::testing::Test {
protected:
  // Parsing may load the GL report, and GL can be queried only while a context is current, so the
  // context is made before the first test. It is created once and left current for the whole
  // suite.
  static void SetUpTestSuite() {
    GLTK::Console::init_locale();
    context_ = new GLTKContext;
    ASSERT_TRUE(context_->init());
    ASSERT_TRUE(context_->makeCurrent());
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }

  // The process id and the test's name go into the directory name, for example
  // option_test_4321_ArgumentTable, so tests running at the same time in separate processes don't
  // read each other's configuration files. The xdg folder is only named here, not created: a test
  // that wants a user configuration file has to make the folder first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("option_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The user's configuration file is read on every parse: the tests have their own.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses `args` as the command line of a program at dir_/Panofuse.osx; returns the printed text.
  std::string parse(Option& option, const std::vector<std::wstring>& args, bool& result, ExitStatus& reason) {
    // The strings live in storage and argv holds bare pointers into them. All strings must
    // therefore be added before the first pointer is taken: a later push_back could reallocate the
    // vector and leave the pointers dangling.
    std::vector<std::wstring> storage;
    // The first argument decides where the configuration file is looked for: dir_/Panofuse.osx
    // leads to dir_/Panofuse.conf, the file that writeConfig() writes.
    storage.push_back(GLTK::wchar::mbs2wcs((dir_ / "Panofuse.osx").string()));
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<wchar_t*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // As in main(), the array ends with a null pointer that the count leaves out; that is why the
    // count comes from storage and not from argv.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    // The environment is a member of the fixture, so a test can look at it afterwards or pass it
    // on to usage(). It also survives from one call to the next within a test.
    result = option.parse(static_cast<int>(storage.size()), argv.data(), environment_, reason);
    std::string printed = testing::internal::GetCapturedStdout();
    // The sources named here do not exist: the probe's failed open is not what these tests are about
    // (automatic_settings_test.cpp covers the probe).
    const std::string source = GLTK::wchar::wcs2mbs(option.source);
    // The source's name is read after parsing, since it may come from the command line, from a
    // configuration file or from the default. Only these exact lines are cut out; any other output
    // stays and makes an exact comparison fail.
    for (const std::string& missing : {"open(" + source + ", 'r') failed.\n",
                                       "cannot open the source " + source + " (No such file or directory).\n"}) {
      // The check for npos is needed because erase() throws when the position lies beyond the end
      // of the string, and a parse that is refused early may print neither line.
      if (const size_t at = printed.find(missing); at != std::string::npos) printed.erase(at, missing.size());
    }
    return printed;
  }

  // The stream is a temporary, so it is closed and flushed at the end of the statement, before a
  // parse can read the file. Opening it truncates, so a second call replaces the earlier text.
  void writeConfig(const std::string& text) { std::ofstream(dir_ / "Panofuse.conf") << text; }

  RunEnvironment environment_;  // what the last parse learnt beside the options

  static GLTKContext* context_;
  fs::path dir_;
};

GLTKContext* OptionTest::context_ = nullptr;

TEST_F(OptionTest, DefaultsWithNoArgumentsAndNoConfiguration) {
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  const std::string printed = parse(option, {}, result, reason);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(option.source, L"./images/source.mov");
  EXPECT_EQ(option.output, L"./images/source.mp4");
  EXPECT_EQ(option.stitchMode, 1);
  EXPECT_EQ(option.tiltFrame, -1);
  EXPECT_EQ(option.audioFilterLevel, -20);
  EXPECT_EQ(option.audioFilter, -1);
  EXPECT_EQ(option.keyFrameInterval, -1);
  // No -vb argument can produce this value: it is 4294967295, while the largest accepted rate is
  // 4000000000. It therefore marks a rate that was not given.
  EXPECT_EQ(option.videoBitRate, 0xFFFFFFFFu);
  EXPECT_EQ(option.audioBitRate, 128000u);
  EXPECT_EQ(option.thumbInterval, -1);
  EXPECT_EQ(option.videoWidth, -1);
  EXPECT_EQ(option.frameWidth, 1920);
  // The default depends on the machine, so only its lower bound can be checked. An explicit
  // -threads:0 is still kept as 0, as the argument table shows.
  EXPECT_GE(option.threads, 1);
  EXPECT_EQ(option.codec, 0);
  // The automatic renderer asks GL only where a GPU device could make it the GL renderer.
  EXPECT_EQ(environment_.reportLoaded, hasGpuDevice());
  // Here -1 means that nothing was said about the setting. It has to stay distinct from 0 and 1,
  // which the argument table expects for a setting switched off or on explicitly.
  EXPECT_EQ(option.stabilization.yaw, -1);
  EXPECT_EQ(option.stabilization.image, -1);
  EXPECT_FLOAT_EQ(option.stabilization.imageGain, 1.0f);
}

// Each row is parsed on its own and checks just the fields it is about, together with the complete
// printed text. Where a row repeats an option, as in -static followed by -dynamic, the last one
// wins.
TEST_F(OptionTest, ArgumentTable) {
  struct Case {
    std::vector<std::wstring> args;
    // A function instead of an expected value, because the rows look at different fields of
    // different types and some look at two.
    std::function<void(const Option&)> check;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {{L"-static"}, [](const Option& o) { EXPECT_EQ(o.stitchMode, 0); }, ""},
      {{L"-static", L"-dynamic"}, [](const Option& o) { EXPECT_EQ(o.stitchMode, 1); }, ""},
      {{L"-ts:12"}, [](const Option& o) { EXPECT_EQ(o.tiltSmoothing, 12); }, ""},
      {{L"-tf:off"}, [](const Option& o) { EXPECT_EQ(o.tiltFrame, -2); }, ""},
      {{L"-tf:7"}, [](const Option& o) { EXPECT_EQ(o.tiltFrame, 7); }, ""},
      {{L"-tf:-3"}, [](const Option& o) { EXPECT_EQ(o.tiltFrame, -3); }, ""},
      {{L"-ki:15"}, [](const Option& o) { EXPECT_EQ(o.keyFrameInterval, 15); }, ""},
      {{L"-ki:0"}, [](const Option& o) { EXPECT_EQ(o.keyFrameInterval, 0); }, ""},  // the encoder's choice
      {{L"-accFilter:ON"}, [](const Option& o) { EXPECT_EQ(o.keyFrameInterval, -1); }, ""},
      {{L"-af:0"}, [](const Option& o) { EXPECT_EQ(o.audioFilterLevel, 0); }, ""},
      {{L"-vb:1000", L"-ab:8000"}, [](const Option& o) { EXPECT_EQ(o.videoBitRate + o.audioBitRate, 9000u); }, ""},
      {{L"-thumb:4096x2048,10.0.0.1:65535"}, [](const Option& o) { EXPECT_EQ(o.thumb.size(), 24u); }, ""},
      {{L"-tf:-4"}, [](const Option& o) { EXPECT_EQ(o.tiltFrame, -4); }, ""},
      {{L"-vb:40000000"}, [](const Option& o) { EXPECT_EQ(o.videoBitRate, 40000000u); }, ""},
      {{L"-vb:3000000000"}, [](const Option& o) { EXPECT_EQ(o.videoBitRate, 3000000000u); }, ""},
      {{L"-ab:96000"}, [](const Option& o) { EXPECT_EQ(o.audioBitRate, 96000u); }, ""},
      {{L"-vw:3840"}, [](const Option& o) { EXPECT_EQ(o.videoWidth, 3840); }, ""},
      {{L"-thumb:640x320,127.0.0.1:9000"}, [](const Option& o) { EXPECT_EQ(o.thumb, L"640x320,127.0.0.1:9000"); }, ""},
      {{L"-thumbInterval:5"}, [](const Option& o) { EXPECT_EQ(o.thumbInterval, 5); }, ""},
      {{L"-ignoreTableMagic"}, [](const Option& o) { EXPECT_TRUE(o.ignoreTableMagic); }, ""},
      {{L"-threads:3"}, [](const Option& o) { EXPECT_EQ(o.threads, 3); }, ""},
      {{L"-threads:0"}, [](const Option& o) { EXPECT_EQ(o.threads, 0); }, ""},
      {{L"-renderer:cpu"}, [](const Option& o) { EXPECT_EQ(o.renderer, RendererChoice::Cpu); }, ""},
      {{L"-renderer:cpu", L"-renderer:gpu"}, [](const Option& o) { EXPECT_EQ(o.renderer, RendererChoice::Gpu); }, ""},
      {{L"-renderer:gpu", L"-renderer:auto"}, [](const Option& o) { EXPECT_EQ(o.renderer, RendererChoice::Auto); }, ""},
      {{L"-meta:/x/other.MOV"}, [](const Option& o) { EXPECT_EQ(o.metaSource, L"/x/other.MOV"); }, ""},
      {{L"-h264"}, [](const Option& o) { EXPECT_EQ(o.codec, 1); }, ""},
      {{L"-h265"}, [](const Option& o) { EXPECT_EQ(o.codec, 2); }, ""},
      {{L"-stabilize:yaw,image"},
       [](const Option& o) {
         EXPECT_EQ(o.stabilization.yaw, 1);
         EXPECT_EQ(o.stabilization.image, 1);
       },
       ""},
      {{L"-stabilize:off,image"},
       [](const Option& o) {
         // The words are taken as a list: off sets yaw to 0 and the image word after it still ends
         // at 1, so off does not cancel what follows it.
         EXPECT_EQ(o.stabilization.yaw, 0);
         EXPECT_EQ(o.stabilization.image, 1);
       },
       ""},
      {{L"-stabilize:yaw,wobble"},
       [](const Option& o) {
         // An unknown word is reported and dropped without undoing its neighbours: yaw keeps its
         // 1, and image stays at -1 because no valid word named it.
         EXPECT_EQ(o.stabilization.yaw, 1);
         EXPECT_EQ(o.stabilization.image, -1);
       },
       "invalid stabilize option: `wobble`, ignored.\n"},
      {{L"-stabilize:lock,-image"},
       [](const Option& o) {
         // Locking is a yaw mode of its own, 2 instead of the 1 for plain yaw. A minus before a
         // word gives 0, an explicit off, and not the -1 of a setting left alone.
         EXPECT_EQ(o.stabilization.yaw, 2);
         EXPECT_EQ(o.stabilization.image, 0);
       },
       ""},
      {{L"-stabilize:image,-yaw"},
       [](const Option& o) {
         EXPECT_EQ(o.stabilization.yaw, 0);
         EXPECT_EQ(o.stabilization.image, 1);
       },
       ""},
      {{L"-lockDir"}, [](const Option& o) { EXPECT_EQ(o.stabilization.yaw, -2); }, ""},
      {{L"-image_gain:0.5"}, [](const Option& o) { EXPECT_FLOAT_EQ(o.stabilization.imageGain, 0.5f); }, ""},
      {{L"-af:-30"}, [](const Option& o) { EXPECT_EQ(o.audioFilterLevel, -30); }, ""},
      {{L"-al:on"}, [](const Option& o) { EXPECT_EQ(o.audioFilter, 1); }, ""},
      {{L"-al:ON"}, [](const Option& o) { EXPECT_EQ(o.audioFilter, 1); }, ""},
      {{L"-al:yes"}, [](const Option& o) { EXPECT_EQ(o.audioFilter, 0); }, ""},
      {{L"-disableGL", L"-encodeFFmpeg:nvenc", L"-YV12", L"-NONE"},
       [](const Option& o) { EXPECT_EQ(o.source, L"./images/source.mov"); },
       "option disableGL is ignored.\noption encodeFFmpeg is ignored.\noption YV12 is ignored.\noption NONE is ignored.\n"},
      {{L"a.MOV", L"b.mp4"},
       [](const Option& o) {
         // File names are told apart by position alone: the first is the source and the second the
         // output, whatever their extensions.
         EXPECT_EQ(o.source, L"a.MOV");
         EXPECT_EQ(o.output, L"b.mp4");
       },
       ""},
      // A third file name is never taken as the output ("Panofuse *.MOV"): the run is refused (the
      // reason goes to standard error) and no name is taken at all.
      {{L"a.MOV", L"b.MOV", L"-static", L"c.MOV"},
       [](const Option& o) {
         // The option between the second and the third name makes no difference to the count of
         // names. Both fields must still hold their defaults, which shows that the first two names
         // were not stored before the third was met.
         EXPECT_EQ(o.source, L"./images/source.mov");
         EXPECT_EQ(o.output, L"./images/source.mp4");
       },
       ""},
      {{L"-vw:64"}, [](const Option& o) { EXPECT_EQ(o.videoWidth, 64); }, ""},
      {{L"-vw:16384"}, [](const Option& o) { EXPECT_EQ(o.videoWidth, 16384); }, ""},
      {{L"-vw:1"}, [](const Option& o) { EXPECT_EQ(o.videoWidth, 1); }, ""},
      {{L"-threads:64"}, [](const Option& o) { EXPECT_EQ(o.threads, 64); }, ""},
      {{L"-threads:65"}, [](const Option& o) { EXPECT_EQ(o.threads, 64); },
       "option -threads: is capped at 64.\n"},
      {{L"-threads:2000000000"}, [](const Option& o) { EXPECT_EQ(o.threads, 64); },
       "option -threads: is capped at 64.\n"},
      {{L"./-static.mov"}, [](const Option& o) { EXPECT_EQ(o.source, L"./-static.mov"); }, ""},
  };
  for (const Case& c : cases) {
    // A fresh Option for each row keeps one row's settings from satisfying or spoiling the checks
    // of the next.
    Option option;
    // Both outputs start with the values of a successful run, so the expectations below hold only
    // if the parser really writes them.
    bool result = true;
    ExitStatus reason = kExitDone;
    const std::string printed = parse(option, c.args, result, reason);
    SCOPED_TRACE(GLTK::wchar::wcs2mbs(c.args.front()));
    c.check(option);
    EXPECT_EQ(printed, c.printed);
    // None of these sources exists: every parse that gets past the early exit ends with reason 1,
    // or 6 when HEVC output was asked for without "-enableH265".
    EXPECT_FALSE(result);
    // The -h265 row sets codec to 2 and so ends with kExitHevcNotEnabled; the -h264 row sets it to
    // 1 and ends with kExitUsage like the others.
    EXPECT_EQ(reason, option.codec == 2 ? kExitHevcNotEnabled : kExitUsage);
  }
}

TEST_F(OptionTest, StrictNumbersThatAreNotNumbersAreAUsageError) {
  // The rows fail in different ways: no digits at all, trailing text, a fraction where a whole
  // number is needed, or a value too large for its type. 99999999999 does not fit a 32-bit int and
  // is refused here, whereas 2000000000 does fit and is merely capped at 64 in the argument table.
  const std::vector<std::wstring> bad = {L"-ts:x",          L"-tf:",         L"-thumbInterval:ten", L"-threads:all",
                                         L"-image_gain:big", L"-threads:99999999999",
                                         // A number with more after it is not the number it begins with.
                                         L"-threads:4x", L"-ts:1e309", L"-tf:3.5", L"-thumbInterval:15 frames",
                                         L"-image_gain:1.5x"};
  for (const std::wstring& arg : bad) {
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    const std::string printed = parse(option, {arg, L"clip.mov"}, result, reason);
    EXPECT_FALSE(result) << GLTK::wchar::wcs2mbs(arg);
    EXPECT_EQ(reason, kExitUsage);
    // Only the common part of the message is searched for, since the text before and after it
    // names the option and the value and differs from row to row.
    EXPECT_NE(printed.find("needs a number"), std::string::npos) << printed;
  }
  // Blanks before a number, and a floating-point number's exponent, are part of the number.
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  // Both accepted forms go into one parse: the blank after the colon is skipped, and 2.5e0 is read
  // as 2.5. The empty text shows that neither drew a complaint.
  EXPECT_EQ(parse(option, {L"-threads: 4", L"-image_gain: 2.5e0"}, result, reason), "");
  EXPECT_EQ(option.threads, 4);
  EXPECT_FLOAT_EQ(option.stabilization.imageGain, 2.5f);
}

// Arguments no run can use: each is a usage error that names it, before any file is looked at. A
// misspelt option no longer becomes the source or, worse, the output that gets written.
TEST_F(OptionTest, ArgumentsThatAreRefused) {
  // Each row pairs a command line with its one exact message. The range rows sit just outside the
  // limits that the argument table accepts: 63 and 16385 are refused where 64 and 16384 pass. A
  // gain of 1e60 fits a double but not a float, whose limit is about 3.4e38, and counts as not a
  // number.
  const std::pair<std::vector<std::wstring>, std::string> cases[] = {
      {{L"-image_gain:nan"}, "option -image_gain: needs a number, not \"nan\".\n"},
      {{L"-image_gain:inf"}, "option -image_gain: needs a number, not \"inf\".\n"},
      {{L"-image_gain:-Infinity"}, "option -image_gain: needs a number, not \"-Infinity\".\n"},
      {{L"-image_gain:1e60"}, "option -image_gain: needs a number, not \"1e60\".\n"},
      {{L"clip.mov", L"-stabilise:off"}, "unknown option -stabilise:off.\n"},
      {{L"-statik", L"clip.mov"}, "unknown option -statik.\n"},
      {{L"-Static"}, "unknown option -Static.\n"},
      {{L"clip.mov", L"--help"}, "unknown option --help.\n"},
      {{L"clip.mov", L"-"}, "unknown option -.\n"},
      {{L"-vw:2"}, "option -vw: needs a width from 64 to 16384 (or 0 for the source's), not \"2\".\n"},
      {{L"-vw:63"}, "option -vw: needs a width from 64 to 16384 (or 0 for the source's), not \"63\".\n"},
      {{L"-vw:16385"}, "option -vw: needs a width from 64 to 16384 (or 0 for the source's), not \"16385\".\n"},
      // Numbers are whole numbers in their range: no "nan", "inf", overflow, trailing text or sign
      // where none can be meant.
      {{L"-vw:-1"}, "option -vw: needs a width from 64 to 16384 (or 0 for the source's), not \"-1\".\n"},
      {{L"-vw:inf"}, "option -vw: needs a width from 64 to 16384 (or 0 for the source's), not \"inf\".\n"},
      {{L"-vb:nan"}, "option -vb: needs a whole number from 1000 to 4000000000, not \"nan\".\n"},
      {{L"-vb:1"}, "option -vb: needs a whole number from 1000 to 4000000000, not \"1\".\n"},
      {{L"-vb:-1"}, "option -vb: needs a whole number from 1000 to 4000000000, not \"-1\".\n"},
      {{L"-vb:1e309"}, "option -vb: needs a whole number from 1000 to 4000000000, not \"1e309\".\n"},
      {{L"-vb:99999999999999999999"},
       "option -vb: needs a whole number from 1000 to 4000000000, not \"99999999999999999999\".\n"},
      {{L"-ab:1"}, "option -ab: needs a whole number from 8000 to 512000, not \"1\".\n"},
      {{L"-ab:inf"}, "option -ab: needs a whole number from 8000 to 512000, not \"inf\".\n"},
      {{L"-ki:-1"}, "option -ki: needs a whole number from 0 to 100000, not \"-1\".\n"},
      {{L"-ki:abc"}, "option -ki: needs a whole number from 0 to 100000, not \"abc\".\n"},
      {{L"-ki:15x"}, "option -ki: needs a whole number from 0 to 100000, not \"15x\".\n"},
      {{L"-af:nan"}, "option -af: needs a whole number from -100 to 0, not \"nan\".\n"},
      {{L"-af:20"}, "option -af: needs a whole number from -100 to 0, not \"20\".\n"},
      {{L"-af:on"}, "option -af: needs a whole number from -100 to 0, not \"on\".\n"},
      {{L"-ts:-1"}, "option -ts: needs a number of samples from 0, not \"-1\".\n"},
      {{L"-tf:-5"}, "option -tf: needs a frame number from 0, -1 to -4 or off, not \"-5\".\n"},
      {{L"-threads:-2"}, "option -threads: needs a number from 0 to 64, not \"-2\".\n"},
      {{L"-thumbInterval:0"}, "option -thumbInterval: needs a number of frames from 1, not \"0\".\n"},
      {{L"-image_gain:-1"}, "option -image_gain: needs a gain from 0, not \"-1\".\n"},
      {{L"-accFilter:of"}, "option -accFilter: needs OFF or ON, not \"of\".\n"},
      {{L"-thumb:16384x8192,127.0.0.1:9000"}, "option -thumb: a preview of 16384x8192 is too large (sides 1 to 4096).\n"},
      {{L"-thumb:640x320,127.0.0.1:0"},
       "option -thumb: needs WIDTHxHEIGHT,A.B.C.D:PORT (sides 1 to 4096, port 1 to 65535), not \"640x320,127.0.0.1:0\".\n"},
      {{L"-thumb:640x320,localhost:9000"},
       "option -thumb: needs WIDTHxHEIGHT,A.B.C.D:PORT (sides 1 to 4096, port 1 to 65535), not \"640x320,localhost:9000\".\n"},
  };
  for (const auto& [args, message] : cases) {
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    // The reason also goes to standard error, for the person at a terminal.
    testing::internal::CaptureStderr();
    // The helper captures standard output while the capture of standard error is already running
    // around it; the two don't interfere. The same text is expected on both, with nothing else
    // beside it.
    EXPECT_EQ(parse(option, args, result, reason), message) << GLTK::wchar::wcs2mbs(args.back());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    EXPECT_FALSE(result);
    EXPECT_EQ(reason, kExitUsage);
    // A refused argument must not end up as the output name. With clip.mov followed by
    // -stabilise:off, the misspelt option stands exactly where the second file name would be.
    EXPECT_NE(option.output, args.back());
  }
}

// Renderer names are matched exactly, including case: gpu is accepted in the argument table, GPU
// is refused here. The refusal comes with a reason of kExitUsage although a source name follows.
TEST_F(OptionTest, AnUnknownRendererIsAUsageError) {
  for (const std::wstring arg : {L"-renderer:", L"-renderer:GPU", L"-renderer:opengl"}) {
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    const std::string printed = parse(option, {arg, L"clip.mov"}, result, reason);
    EXPECT_FALSE(result) << GLTK::wchar::wcs2mbs(arg);
    EXPECT_EQ(reason, kExitUsage);
    EXPECT_NE(printed.find("invalid renderer"), std::string::npos) << printed;
    // The refused name must leave the choice at Auto and not switch to either renderer.
    EXPECT_EQ(option.renderer, RendererChoice::Auto);
  }
}

// The decision needs just the choice and the renderer's name, so no context is involved. Under
// Auto, a name that tells of a software rasterizer leads to the CPU; the word Mesa alone does not,
// as the Intel row shows. An explicit Gpu or Cpu wins over the name, even for llvmpipe.
TEST(RendererChoice, AutoTakesTheCpuOnlyOnASoftwareRasterizer) {
  struct Case {
    RendererChoice choice;
    const char* renderer;
    bool cpu;
  };
  const Case cases[] = {
      {RendererChoice::Auto, "llvmpipe (LLVM 15.0.6, 256 bits) Mesa, version 4.5 (Core Profile) Mesa 22.3.6", true},
      {RendererChoice::Auto, "softpipe Mesa", true},
      {RendererChoice::Auto, "Software Rasterizer (SWRAST)", true},
      {RendererChoice::Auto, "Mesa Intel(R) UHD Graphics 620 (KBL GT2) Intel", false},
      {RendererChoice::Auto, "NVIDIA GeForce RTX 3060/PCIe/SSE2 NVIDIA Corporation", false},
      {RendererChoice::Auto, "", false},
      {RendererChoice::Gpu, "llvmpipe", false},
      {RendererChoice::Cpu, "AMD Radeon RX 6600", true},
  };
  for (const Case& c : cases) EXPECT_EQ(drawsOnCpu(c.choice, c.renderer), c.cpu) << c.renderer;
}

// The device check goes by the names of the folder's entries: card0 or renderD128 counts as a
// device, by-path alone does not. The folder is a parameter, so the test can build its own and
// does not depend on the machine's devices.
TEST(RendererChoice, WithoutAContextAutoIsTheCpuOnlyWithoutAGpuDevice) {
  const fs::path root = fs::temp_directory_path() / ("renderer_choice_" + std::to_string(::getpid()));
  struct Case {
    const char* folder;  // under root; nullptr: no folder at all
    std::vector<const char*> entries;
    bool device;
  };
  const Case cases[] = {
      {nullptr, {}, false},
      {"empty", {}, false},
      {"paths", {"by-path"}, false},
      {"card", {"by-path", "card0"}, true},
      {"render", {"renderD128"}, true},
  };
  for (const Case& c : cases) {
    // The name "missing" is never created under root, so this row asks about a folder that does
    // not exist, which must give false and not an error.
    const fs::path folder = root / (c.folder != nullptr ? c.folder : "missing");
    if (c.folder != nullptr) {
      fs::create_directories(folder);
      // An ordinary file with one byte stands for a device node, which is enough because the
      // entry's type plays no part in the answer.
      for (const char* entry : c.entries) std::ofstream(folder / entry).put('\n');
    }
    EXPECT_EQ(hasGpuDevice(folder.c_str()), c.device) << folder;
  }
  fs::remove_all(root);

  // An explicit choice is final whether or not a device is there: Cpu with a device stays on the
  // CPU, Gpu without one stays on GL.
  EXPECT_EQ(drawsOnCpuWithoutContext(RendererChoice::Cpu, true), std::optional<bool>(true));
  EXPECT_EQ(drawsOnCpuWithoutContext(RendererChoice::Gpu, false), std::optional<bool>(false));
  EXPECT_EQ(drawsOnCpuWithoutContext(RendererChoice::Auto, false), std::optional<bool>(true));
  // With a device present, Auto cannot be settled yet. The empty optional says that a context is
  // needed first, because its renderer name may still turn out to be a software rasterizer.
  EXPECT_EQ(drawsOnCpuWithoutContext(RendererChoice::Auto, true), std::nullopt);
}

TEST_F(OptionTest, TheGlReportIsLoadedOnlyForARunThatMayDrawOnGl) {
  struct Case {
    std::vector<std::wstring> args;
    bool gl;
  };
  // A preview with -thumb needs GL even when the CPU renderer is chosen, so the third row expects
  // the report although it names -renderer:cpu. The row without options follows the machine: Auto
  // asks GL only if a GPU device exists.
  const Case cases[] = {
      {{L"-renderer:cpu", L"clip.mov"}, false},
      {{L"-renderer:gpu", L"clip.mov"}, true},
      {{L"-renderer:cpu", L"-thumb:640x320,127.0.0.1:9000", L"clip.mov"}, true},
      {{L"clip.mov"}, hasGpuDevice()},
      // Refused before any of it: the usage text loads the report when it shows it.
      {{L"-renderer:gpu", L"-h", L"clip.mov"}, false},
  };
  for (const Case& c : cases) {
    // SetUp() runs once per test and not per row, so without this reset a report loaded for one
    // row could be counted for the next.
    environment_ = RunEnvironment{};
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    parse(option, c.args, result, reason);
    EXPECT_FALSE(result);
    // The number of arguments is printed too, because rows share their first argument: the two
    // that begin with -renderer:gpu differ in having two or three.
    EXPECT_EQ(environment_.reportLoaded, c.gl) << GLTK::wchar::wcs2mbs(c.args[0]) << " " << c.args.size();
  }
}

// A .mov ending is replaced in whatever case it is written; .MOV gives .MP4, while mixed forms
// such as .MOv give .mp4. Other names have the extension appended, so clip.mp4 becomes
// clip.mp4.mp4 and the default output does not fall on the source itself. A bare .mov counts as a
// name without an extension.
TEST_F(OptionTest, DefaultOutputPaths) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"CLIP0001.MOV", L"CLIP0001.MP4"}, {L"clip.mov", L"clip.mp4"}, {L"clip.mp4", L"clip.mp4.mp4"},
      {L"Clip.Mov", L"Clip.mp4"},         {L".mov", L".mov.mp4"},     {L"DIR/CLIP", L"DIR/CLIP.MP4"},
      {L"x.MOv", L"x.mp4"},
  };
  for (const auto& [source, output] : cases) {
    EXPECT_EQ(Option::defaultOutput(source), output) << GLTK::wchar::wcs2mbs(source);
  }
}

// A .osx ending is replaced by .conf, and any other program name gets .conf appended. The name osx
// without a dot is not an ending, so it becomes osx.conf.
TEST_F(OptionTest, ConfigurationPathFollowsTheProgramPath) {
  EXPECT_EQ(Option::configPath(L"/Applications/x/Panofuse.osx"), L"/Applications/x/Panofuse.conf");
  EXPECT_EQ(Option::configPath(L"./tool"), L"./tool.conf");
  EXPECT_EQ(Option::configPath(L"osx"), L"osx.conf");
  EXPECT_EQ(Option::configPath(L"build/bin/Panofuse"), L"build/bin/Panofuse.conf");
}

// The file's options act as if typed before the command line's. The rate goes from 1000 to 2000,
// since the later one wins, and fromfile.mov takes the first place among the names, which makes
// out.mp4 the output instead of the source.
TEST_F(OptionTest, ConfigurationFileComesBeforeTheCommandLine) {
  writeConfig(R"({"options": ["-static", "-ki:15", "-vb:1000", "fromfile.mov"]})");
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  const std::string printed = parse(option, {L"-vb:2000", L"out.mp4"}, result, reason);
  const std::string path = (dir_ / "Panofuse.conf").string();
  EXPECT_EQ(printed, "reading " + path + " ...\n");
  EXPECT_EQ(option.stitchMode, 0);
  EXPECT_EQ(option.keyFrameInterval, 15);
  EXPECT_EQ(option.videoBitRate, 2000u);
  EXPECT_EQ(option.source, L"fromfile.mov");
  EXPECT_EQ(option.output, L"out.mp4");
}

// The user's file comes after the one beside the program, the command line after both.
TEST_F(OptionTest, UserConfigurationFileComesBetweenTheProgramsAndTheCommandLine) {
  writeConfig(R"({"options": ["-static", "-ki:15", "-vb:1000"]})");
  // An output stream does not create folders, so this one has to exist before the file is opened;
  // otherwise the write would fail silently and the user's options would be absent.
  fs::create_directories(dir_ / "xdg" / "omnira");
  std::ofstream(dir_ / "xdg" / "omnira" / "Panofuse.conf") << R"({"options": ["-ki:20", "-vb:3000", "-ab:64000"]})";
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  const std::string printed = parse(option, {L"-vb:2000", L"clip.mov"}, result, reason);
  // The two lines also prove the reading order. It shows in the values below: -ki goes from 15 to
  // 20, -vb from 1000 over 3000 to 2000, and -static and -ab each survive from the one file that
  // sets them.
  EXPECT_EQ(printed, "reading " + (dir_ / "Panofuse.conf").string() + " ...\nreading " +
                         (dir_ / "xdg" / "omnira" / "Panofuse.conf").string() + " ...\n");
  EXPECT_EQ(option.stitchMode, 0);
  EXPECT_EQ(option.keyFrameInterval, 20);
  EXPECT_EQ(option.videoBitRate, 2000u);
  EXPECT_EQ(option.audioBitRate, 64000u);
}

TEST_F(OptionTest, UserConfigurationPath) {
  // The value is copied into a string because the pointer from getenv() may become invalid once
  // setenv() changes the variable.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::wstring path;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", L"/x/conf/omnira/Panofuse.conf"},
      {nullptr, "/home/u", L"/home/u/.config/omnira/Panofuse.conf"},
      {"relative/conf", "/home/u", L"/home/u/.config/omnira/Panofuse.conf"},  // relative ones are ignored
      {"", "/home/u", L"/home/u/.config/omnira/Panofuse.conf"},
      {nullptr, nullptr, L""},
  };
  // The environment belongs to the whole process, so these changes outlast the loop. HOME is put
  // back below, and XDG_CONFIG_HOME is set anew by the next test's SetUp().
  for (const Case& c : cases) {
    c.xdg != nullptr ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home != nullptr ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(Option::userConfigPath(), c.path) << (c.xdg != nullptr ? c.xdg : "(unset)");
  }
  ::setenv("HOME", home.c_str(), 1);
}

// The value of 3000 bytes is dropped whole and not cut to the limit. Reading goes on after it, so
// a.mov becomes the first file name and thus the source.
TEST_F(OptionTest, OverlongConfigurationValuesAreSkipped) {
  const std::string longPath(3000, 'x');
  writeConfig(R"({"options": [")" + longPath + R"(", "a.mov"]})");
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  const std::string path = (dir_ / "Panofuse.conf").string();
  EXPECT_EQ(parse(option, {}, result, reason),
            "reading " + path + " ...\n" + path + " - option value longer than 2047 bytes, skipped.\n");
  EXPECT_EQ(option.source, L"a.mov");
}

// A file without the expected structure yields one message, and the defaults stay. Inside a proper
// list the damage is limited to the single value: 15 and the nested object each draw a message,
// while a.mov between them is still taken as the source.
TEST_F(OptionTest, MalformedConfigurationFiles) {
  const std::string path = (dir_ / "Panofuse.conf").string();
  struct Case {
    const char* text;
    std::string printed;
    std::wstring source;
  };
  const Case cases[] = {
      {"[1, 2]", "reading " + path + " ...\n" + path + " - Hash is required.\n", L"./images/source.mov"},
      {"{not json", "reading " + path + " ...\n" + path + " - Hash is required.\n", L"./images/source.mov"},
      {"", "reading " + path + " ...\n" + path + " - Hash is required.\n", L"./images/source.mov"},
      {R"({"opts": []})", "reading " + path + " ...\n" + path + " - Array is required for \"option\".\n",
       L"./images/source.mov"},
      {R"({"options": "-static"})", "reading " + path + " ...\n" + path + " - Array is required for \"option\".\n",
       L"./images/source.mov"},
      {R"({"options": [15, "a.mov", {"x": 1}]})",
       "reading " + path + " ...\n" + path + " - String is required for option values.\n" + path +
           " - String is required for option values.\n",
       L"a.mov"},
  };
  for (const Case& c : cases) {
    writeConfig(c.text);
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    EXPECT_EQ(parse(option, {}, result, reason), c.printed) << c.text;
    EXPECT_EQ(option.source, c.source) << c.text;
  }
}

TEST_F(OptionTest, HelpAndCapabilityRequestsStopBeforeTheSource) {
  for (const wchar_t* arg : {L"-h", L"-showCapability"}) {
    Option option;
    bool result = true;
    ExitStatus reason = kExitDone;
    EXPECT_EQ(parse(option, {arg, L"clip.mov"}, result, reason), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(reason, kExitUsage);
    // Both requests end with the same result and reason, so this flag is what tells a caller that
    // the capability list was asked for.
    EXPECT_EQ(option.showCapability, std::wstring(arg) == L"-showCapability");
  }
}

TEST_F(OptionTest, UsageListsTheCapabilityOnlyWhenAskedOrInsufficient) {
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  parse(option, {L"CLIP.MOV"}, result, reason);
  // The parse above loads the report only if GL might be used, which under Auto depends on the
  // machine. Loading it here makes the GL section appear in the usage text everywhere.
  ASSERT_TRUE(Option::loadReport(environment_));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(option.usage(environment_));
  const std::string text = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match nowhere but at the start, so this is a test for
  // a prefix. The prefix stops at the opening quote of the CPU's name, which differs between
  // machines.
  EXPECT_EQ(text.rfind("\nPanofuse 2.8.2.2019.07.18\nusage: Panofuse.osx [options] [source.mov] [output.mp4]\n"
                       "    <source.mov>        : input file.\n        CLIP.MOV\n"
                       "    <output.mp4>        : outout file.\n        CLIP.MP4\n\nCPUBrandString: '",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nopenGL informations:\n   Driver: "), std::string::npos);
  EXPECT_NE(text.find("\n  Version: "), std::string::npos);
  // The summary line is left out because the capability suffices and -showCapability was not
  // given; the next test shows it for an insufficient one.
  EXPECT_EQ(text.find("Summary"), std::string::npos);
  // The report's closing empty line right after the Version line; the renderer line after the report.
  const size_t version = text.find("\n  Version: ");
  // Without this stop, a missing Version line would give npos, and adding 1 to it wraps to 0, so
  // the search below would start at the beginning of the text.
  ASSERT_NE(version, std::string::npos);
  // The search from version + 1 finds the line break that ends the Version line. The pattern must
  // begin at that same place: its first break ends the line, its second forms the empty line, and
  // the renderer line follows at once.
  EXPECT_EQ(text.find("\n\n  renderer: "), text.find('\n', version + 1)) << text;
}

TEST_F(OptionTest, InsufficientCapabilityRefusesTheRun) {
  // The replaced probe reports that float textures don't work, which brings about an insufficient
  // capability on any machine.
  GLTK::GLTKCapability::setFloatTextureProbe([] { return false; });
  Option option;
  bool result = true;
  ExitStatus reason = kExitDone;
  // Only a run that draws on GL is refused for it.
  parse(option, {L"-renderer:gpu", L"clip.mov"}, result, reason);
  // The probe is set on the class and not on an object, so it would outlive this test. It is
  // cleared right after the parse, before any check.
  GLTK::GLTKCapability::setFloatTextureProbe({});
  EXPECT_FALSE(result);
  EXPECT_EQ(reason, kExitUsage);
  EXPECT_FALSE(environment_.capabilityOK);
  testing::internal::CaptureStdout();
  // The probe is already cleared here, yet the text still reports the missing feature: the parse
  // stored its findings in the environment, and usage() prints them from there.
  EXPECT_FALSE(option.usage(environment_));
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("  glTexImage2D_R32F: MISSING\n"), std::string::npos);
  // Only the probed feature may be reported as missing; the others are still listed as found, and
  // one missing entry is enough to make the summary insufficient.
  EXPECT_NE(text.find("  glActiveTexture: OK\n"), std::string::npos);
  EXPECT_NE(text.find("  Summary: insufficient\n\n"), std::string::npos);
}

}  // namespace
