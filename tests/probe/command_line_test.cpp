// The Tagscope program's command line, its batch mode on standard input, the sensor record files, and
// files that are no camera movies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gltk/wchar.h"
#include "lib/version/version.h"
#include "mp4/container.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tests/support/camera_note.h"

namespace {

using probetest::runTagscope;
using Json = nlohmann::ordered_json;

const char* const kFailed = "result: {\"status\":\"failed\"}";

std::string text(const std::filesystem::path& path) {
  const auto bytes = testsupport::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// One movie of each kind the tests need, made once for the whole suite.
class TagscopeCommandLine : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    camsynth::MovieSettings movie = probetest::smallMovie();
    movie.motion.yawPerSecond = 90;
    movie.makerNote.stabilization = 5;  // locked direction: the yaw track keeps the turn
    kite_ = new std::string(probetest::buildMovie(*dir_, movie, "kite.mp4"));
    movie = probetest::smallMovie();
    movie.sensorStreams = false;
    bare_ = new std::string(probetest::buildMovie(*dir_, movie, "nosensors.mp4"));
  }
  static void TearDownTestSuite() {
    delete kite_;
    delete bare_;
    delete dir_;
  }
  static std::string file(const std::string& name) { return (dir_->path() / name).string(); }

  static testsupport::TempDir* dir_;
  static std::string* kite_;
  static std::string* bare_;
};
testsupport::TempDir* TagscopeCommandLine::dir_ = nullptr;
std::string* TagscopeCommandLine::kite_ = nullptr;
std::string* TagscopeCommandLine::bare_ = nullptr;

TEST_F(TagscopeCommandLine, SwitchesWithoutSource) {
  const auto help = runTagscope({"-h"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, probetest::usageText());
  // Only "-h" asks for help; the other switches alone do nothing.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-dump"}, {"-set1", "-rdtd:x.json"}, {"-dump", "-rdtb:"}}) {
    const auto run = runTagscope(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
  }
  // With a source "-h" is not looked at; exact switches only.
  const auto withSource = runTagscope({"-h", *kite_});
  EXPECT_EQ(withSource.status, 0);
  EXPECT_EQ(withSource.result()["status"], "succeed");
  const auto notASwitch = runTagscope({"-help"});  // taken as the source
  EXPECT_EQ(notASwitch.status, 1);
  EXPECT_TRUE(notASwitch.out.ends_with(probetest::usageText()));
}

// "--version" and "--help" answer only alone; beside a file or another switch they are file names.
TEST_F(TagscopeCommandLine, VersionAndHelpAlone) {
  const auto version = runTagscope({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Tagscope " + std::string(omnira::kVersion) + "\n");
  const auto help = runTagscope({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(probetest::usageText())) << help.out;
  for (const char* option : {"-rdtb:", "-rdtc:", "-dump", "-h ", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option, probetest::usageText().size()), std::string::npos) << option;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", *kite_}, {"-dump", "--help"}}) {
    const auto run = runTagscope(args);
    EXPECT_EQ(run.out.find("Tagscope " + std::string(omnira::kVersion) + "\n"), std::string::npos) << run.out;
  }
  // "--help" beside a switch is the file, which does not exist.
  EXPECT_EQ(runTagscope({"-dump", "--help"}).status, 1);
  EXPECT_EQ(runTagscope({"--version", *kite_}).status, 1);
}

TEST_F(TagscopeCommandLine, OnlyTheFirstTenArgumentsCount) {
  std::vector<std::string> args(8, "-dump");
  args.push_back("-rdtd:" + file("ten.json"));  // the tenth, counting the program
  args.push_back(*kite_);                       // the eleventh: not seen
  const auto run = runTagscope(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(file("ten.json")));
}

TEST_F(TagscopeCommandLine, RecordFiles) {
  const auto run = runTagscope({"-rdtd:" + file("d.json"), "-rdtb:" + file("b.json"), *kite_, "-rdtc:" + file("c.json")});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.result()["hasRDTD"], true);
  // One record per record of the boxes, as the movie's own loaders read them.
  MP4::Container movie;
  ASSERT_TRUE(movie.attach(GLTK::wchar::mbs2wcs(*kite_)));
  std::vector<AccelSensorStreamEmbed::TopBottomCorrection> gravity;
  std::vector<AccelSensorStreamEmbed::Gyro> gyro;
  std::vector<AccelSensorStreamEmbed::Ecompass> compass;
  unsigned short rate = 0;
  AccelSensorStreamEmbed::loadM30_RDTD_with_RDTG(movie, gravity, rate);
  AccelSensorStreamEmbed::loadM29_RDTB(movie, gyro, rate);
  AccelSensorStreamEmbed::loadM29_RDTC(movie, compass, rate);
  ASSERT_EQ(gravity.size(), 30u);  // one a frame
  const struct {
    const char* name;
    size_t count;
    uint64_t firstTime;
    std::vector<std::string> keys;
  } files[] = {{"d.json", gravity.size(), gravity[0].t, {"x", "y", "z", "yaw", "timestamp"}},
               {"b.json", gyro.size(), gyro[0].t, {"x", "y", "z", "timestamp"}},
               {"c.json", compass.size(), compass[0].t, {"x", "y", "z", "timestamp"}}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string body = text(file(f.name));
    EXPECT_TRUE(body.ends_with("}]\n"));
    const Json array = Json::parse(body, nullptr, false);
    ASSERT_TRUE(array.is_array()) << body.substr(0, 200);
    ASSERT_EQ(array.size(), f.count);
    EXPECT_EQ(array[0]["timestamp"], f.firstTime);
    uint64_t previous = 0;
    for (const auto& record : array) {
      std::vector<std::string> keys;
      for (const auto& item : record.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, f.keys);
      const uint64_t t = record["timestamp"].get<uint64_t>();
      EXPECT_GT(t, previous);
      previous = t;
    }
  }
  // Gravity is stored as integers; the locked yaw track holds the turn: 90 degrees a second, turned
  // for 29 of 30 frame times at the last record.
  const Json written = Json::parse(text(file("d.json")));
  EXPECT_TRUE(written[0]["x"].is_number_integer());
  EXPECT_EQ(written[7]["z"], gravity[7].z);
  EXPECT_NEAR(std::abs(written[29]["yaw"].get<double>()), 29.0 / 30.0 * M_PI / 2, 0.1);
}

TEST_F(TagscopeCommandLine, EmptyRecordListsAndUnwritableFiles) {
  const auto run = runTagscope({*bare_, "-rdtd:" + file("empty.json")});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.result()["hasRDTD"], false);
  EXPECT_EQ(text(file("empty.json")), "[]\n");

  // A record file that cannot be created fails the whole report.
  const auto failed = runTagscope({*kite_, "-rdtb:" + file("missing/dir/b.json")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.resultLines().empty());
  EXPECT_NE(failed.out.find("open("), std::string::npos) << failed.out;
}

// A record file never takes the place of the movie (by its own name or through a link), of another
// camera file or of a folder; the refusal names the reason and writes nothing. A device takes the text.
TEST_F(TagscopeCommandLine, RecordFilesNeverReplaceAMovie) {
  const std::string movie = file("victim.mp4");
  const std::string other = file("other-movie.mp4");
  const std::string still = file("still.JPG");
  const std::string folder = file("records");
  std::filesystem::create_directories(folder);
  dir_->write("still.JPG", testsupport::cameraJpeg(testsupport::fullCameraNote()));
  std::filesystem::copy_file(*bare_, other, std::filesystem::copy_options::overwrite_existing);
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arguments;  // empty: the batch line below
    std::string batchLine;
    const char* reason;
  };
  const auto hardLink = [&] {
    std::filesystem::remove(file("hard.json"));
    std::filesystem::create_hard_link(movie, file("hard.json"));
    return file("hard.json");
  };
  const auto symbolicLink = [&] {
    std::filesystem::remove(file("link.json"));
    std::filesystem::create_symlink(movie, file("link.json"));
    return file("link.json");
  };
  const Case cases[] = {
      {"-rdtd: the movie",
       [&] {
         return std::vector<std::string>{"-rdtd:" + movie, movie};
       },
       {},
       "is the movie being read"},
      {"-rdtb: the movie",
       [&] {
         return std::vector<std::string>{movie, "-rdtb:" + movie};
       },
       {},
       "is the movie being read"},
      {"-rdtc: a hard link",
       [&] {
         return std::vector<std::string>{movie, "-rdtc:" + hardLink()};
       },
       {},
       "is the movie being read"},
      {"-rdtd: a symbolic link",
       [&] {
         return std::vector<std::string>{movie, "-rdtd:" + symbolicLink()};
       },
       {},
       "is the movie being read"},
      {"-rdtd: another movie",
       [&] {
         return std::vector<std::string>{movie, "-rdtd:" + other};
       },
       {},
       "holds a movie"},
      {"-rdtb: a still",
       [&] {
         return std::vector<std::string>{movie, "-rdtb:" + still};
       },
       {},
       "holds a JPEG picture"},
      {"-rdtc: a folder",
       [&] {
         return std::vector<std::string>{movie, "-rdtc:" + folder};
       },
       {},
       "is a folder"},
      {"batch: the movie", nullptr, movie + "\t" + movie, "is the movie being read"},
      {"batch: the movie as RDTC", nullptr, movie + "\t" + file("ok.json") + "\t" + file("ok2.json") + "\t" + movie,
       "is the movie being read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(*kite_, movie, std::filesystem::copy_options::overwrite_existing);
    const auto movieBefore = testsupport::readFile(movie);
    const auto otherBefore = testsupport::readFile(other);
    const auto stillBefore = testsupport::readFile(still);
    const auto run = c.arguments ? runTagscope(c.arguments()) : runTagscope({}, c.batchLine + "\n" + *bare_ + "\n");
    if (c.arguments) {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_TRUE(run.resultLines().empty()) << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      ASSERT_EQ(run.resultLines().size(), 2u) << run.out;
      EXPECT_EQ(run.resultLines()[0], kFailed);
      EXPECT_TRUE(run.resultLines()[1].starts_with("result: {\"status\":\"succeed\"")) << run.out;
    }
    EXPECT_NE(run.out.find(std::string(c.reason) + "; nothing was written.\n"), std::string::npos) << run.out;
    EXPECT_EQ(testsupport::readFile(movie), movieBefore);
    EXPECT_EQ(testsupport::readFile(other), otherBefore);
    EXPECT_EQ(testsupport::readFile(still), stillBefore);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(file("ok.json")));
  }

  // A device is written to, not replaced.
  const auto toDevice = runTagscope({*kite_, "-rdtd:/dev/null"});
  EXPECT_EQ(toDevice.status, 0) << toDevice.out;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // An earlier record file is replaced.
  dir_->write("earlier.json", testsupport::Bytes{'[', ']', '\n'});
  const auto again = runTagscope({*kite_, "-rdtd:" + file("earlier.json")});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(Json::parse(text(file("earlier.json"))).size(), 30u);
}

// Whatever the file, the program answers with the usage text and status 1 within a second.
TEST_F(TagscopeCommandLine, FilesThatAreNoMovies) {
  // A recording cut short loses its movie box, which the camera writes last.
  const auto whole = testsupport::readFile(*kite_);
  const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
  ASSERT_NE(bytes.find("moov"), std::string_view::npos);
  const testsupport::Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(bytes.find("moov") / 2));
  // Cut inside the movie box: the tracks are all there, the camera's boxes after them are not.
  const testsupport::Bytes cutMoov(whole.begin(), whole.end() - 1000);
  std::filesystem::create_directory(file("folder.mp4"));
  const struct {
    const char* name;
    std::optional<testsupport::Bytes> bytes;  // none: made above or missing
  } cases[] = {
      {"truncated.mp4", half},
      {"cut-moov.mp4", cutMoov},
      {"empty.mp4", testsupport::Bytes{}},
      {"text.mov", testsupport::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', '\n'}},
      {"folder.mp4", std::nullopt},
      {"missing.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) dir_->write(c.name, *c.bytes);
    const auto run = runTagscope({file(c.name)});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.resultLines().empty()) << run.out;
    EXPECT_TRUE(run.out.ends_with(probetest::usageText())) << run.out;
    EXPECT_TRUE(run.prompt()) << run.cpuSeconds << " s of processor time, " << run.elapsed.count() << " s";
  }
}

// A source that is not a regular file is refused before it is opened: a FIFO would wait for a writer
// for ever, in the command line, in batch mode and in "--json" alike.
TEST_F(TagscopeCommandLine, AFifoIsRefusedAtOnce) {
  const std::string fifo = file("pipe.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [arguments, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{fifo}, ""}, {{}, fifo + "\n"}, {{"--json", fifo}, ""}}) {
    const auto run = runTagscope(arguments, input, std::chrono::seconds(10));
    EXPECT_EQ(run.status, arguments.empty() ? 0 : 1) << run.out;
    EXPECT_NE(run.out.find("pipe.mp4 is not a regular file"), std::string::npos) << run.out;
    EXPECT_TRUE(run.prompt()) << run.elapsed.count() << " s";
  }
  std::filesystem::remove(fifo);
}

// "--json": one bare object a line for each file named (jq reads it), with "file" first; a failure
// has "status":"failed" and its reason in "error". Nothing else is on standard output.
TEST_F(TagscopeCommandLine, JsonModeGivesOneObjectPerFile) {
  std::filesystem::create_directory(file("dir.mp4"));
  dir_->write("blank.mov", testsupport::Bytes{});
  dir_->write("text.mov", testsupport::Bytes{'n', 'o', ' ', 'm', 'o', 'v', 'i', 'e'});
  const std::string odd = file("caf\xC3\xA9 \"quoted\"\xFF.jpg");  // UTF-8, a quote and a byte no UTF-8 has
  dir_->write(std::filesystem::path(odd).filename().string(), testsupport::cameraJpeg(testsupport::fullCameraNote()));
  const auto run = runTagscope({"--json", *kite_, file("missing.mp4"), file("dir.mp4"), file("blank.mov"),
                                file("text.mov"), odd, *bare_, *kite_, *kite_, *kite_, *kite_});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.prompt());
  std::vector<Json> objects;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(Json::accept(line)) << line;
    objects.push_back(Json::parse(line));
  }
  ASSERT_EQ(objects.size(), 11u) << run.out;  // more than the ten arguments of the viewer's command line

  Json classic = runTagscope({*kite_}).result();
  Json first = objects[0];
  EXPECT_EQ(first.begin().key(), "file");
  EXPECT_EQ(first["file"], *kite_);
  first.erase("file");
  EXPECT_EQ(first, classic);

  const std::pair<size_t, std::string> failures[] = {
      {1, "missing.mp4 (No such file or directory)"}, {2, "dir.mp4 is a folder"}, {3, "blank.mov is empty"},
      {4, ""}};
  for (const auto& [index, reason] : failures) {
    SCOPED_TRACE(index);
    EXPECT_EQ(objects[index]["status"], "failed");
    ASSERT_TRUE(objects[index]["error"].is_string());
    EXPECT_NE(objects[index]["error"].get<std::string>().find(reason), std::string::npos) << objects[index];
    EXPECT_FALSE(objects[index]["error"].get<std::string>().empty());
  }
  EXPECT_EQ(objects[5]["file"], file("caf\xC3\xA9 \"quoted\"") + "\xEF\xBF\xBD.jpg");
  EXPECT_EQ(objects[5]["type"], "JPEG");
  EXPECT_EQ(objects[6]["hasRDTD"], false);

  // Every file reported: status 0.
  EXPECT_EQ(runTagscope({"--json", *bare_, *kite_}).status, 0);
}

TEST_F(TagscopeCommandLine, JsonModeRefusesWhatItCannotKeepApart) {
  const std::string records = file("records.json");
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--json"}, {"--json", "-dump", *kite_}, {"--json", "-h", *kite_}, {"--json", "-rdtd:" + records, *kite_, *bare_}}) {
    const auto run = runTagscope(arguments);
    EXPECT_EQ(run.status, 2) << arguments.size();
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(records));
}

// ".jpg" alone is four characters, too short for a still's name: it is read as a movie.
TEST_F(TagscopeCommandLine, StillNamesNeedAStem) {
  dir_->write(".jpg", testsupport::cameraJpeg(testsupport::fullCameraNote()));
  dir_->write("x.jpg", testsupport::cameraJpeg(testsupport::fullCameraNote()));
  const auto bare = runTagscope({".jpg"}, {}, std::chrono::seconds(60), dir_->path().string());
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(bare.out.ends_with(probetest::usageText())) << bare.out;
  const auto named = runTagscope({"x.jpg"}, {}, std::chrono::seconds(60), dir_->path().string());
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.result()["type"], "JPEG");
}

TEST_F(TagscopeCommandLine, BatchMode) {
  const std::string jpeg = dir_->write("batch.JPG", testsupport::cameraJpeg(testsupport::fullCameraNote())).string();
  const std::string junk = dir_->write("junk.mp4", testsupport::Bytes(100, 0x55)).string();
  const std::string input = *kite_ + "\n" +                                  // good movie
                            file("gone.mp4") + "\n" +                        // missing
                            "\n\t\t\n" +                                     // no field: skipped
                            jpeg + "\r\n" +                                  // still, CR LF
                            junk + "\n" +                                    // not a movie
                            *kite_ + "\t\t" + file("tabs.json") + "\n" +     // a run of tabs is one separator
                            *kite_ + "\t" + file("bd.json") + "\t" + file("bb.json") + "\t" + file("bc.json") + "\n" +
                            *bare_;                                          // no line feed at the end
  const auto run = runTagscope({}, input);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = run.resultLines();
  ASSERT_EQ(lines.size(), 7u) << run.out;
  const char* expected[] = {"dualfish", nullptr, "JPEG", nullptr, "dualfish", "dualfish", "dualfish"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i] == nullptr) {
      EXPECT_EQ(lines[i], kFailed);
      continue;
    }
    const Json r = Json::parse(lines[i].substr(8));
    EXPECT_EQ(r["status"], "succeed");
    EXPECT_EQ(r["type"], expected[i]);
  }
  // No usage text in batch mode.
  EXPECT_EQ(run.out.find("usage:"), std::string::npos);
  EXPECT_TRUE(Json::parse(text(file("tabs.json"))).is_array());
  EXPECT_EQ(Json::parse(text(file("bd.json"))).size(), 30u);
  EXPECT_GT(Json::parse(text(file("bb.json"))).size(), 200u);
  EXPECT_GT(Json::parse(text(file("bc.json"))).size(), 30u);
}

TEST_F(TagscopeCommandLine, BatchModeAnswersDamagedFilesPromptly) {
  const auto whole = testsupport::readFile(*kite_);
  const std::string truncated =
      dir_->write("cut.mp4", testsupport::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3))).string();
  const std::string empty = dir_->write("zero.jpg", {}).string();
  std::filesystem::create_directories(file("dir.mov"));
  const std::string input = truncated + "\n" + empty + "\n" + file("dir.mov") + "\n" + *kite_ + "\n";
  const auto run = runTagscope({}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.resultLines(), (std::vector<std::string>{kFailed, kFailed, kFailed, run.resultLines().back()}));
  EXPECT_TRUE(run.resultLines().back().starts_with("result: {\"status\":\"succeed\""));
  EXPECT_TRUE(run.prompt()) << run.cpuSeconds << " s of processor time, " << run.elapsed.count() << " s";
}

}  // namespace

namespace {

// The same movie with 4 GiB more media data (a hole in a sparse file): the camera's own layout, where
// the 8-byte "free" box in front of "mdat" leaves room for its 64-bit size, so no sample moves.
bool growMediaData(const std::string& from, const std::string& to, uint64_t extra) {
  const auto bytes = testsupport::readFile(from);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t free = text.find("free");
  const size_t mdat = text.find("mdat");
  const size_t moov = text.find("moov");
  if (free != 36 || mdat != 44 || moov == std::string_view::npos) return false;
  const uint64_t mdatStart = mdat - 4, moovStart = moov - 4;
  testsupport::Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(free - 4));
  testsupport::put32(head, 1);
  head.insert(head.end(), {'m', 'd', 'a', 't'});
  const uint64_t large = moovStart - mdatStart + 8 + extra;
  testsupport::put32(head, static_cast<uint32_t>(large >> 32));
  testsupport::put32(head, static_cast<uint32_t>(large));
  head.insert(head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(mdatStart + 8),
              bytes.begin() + static_cast<std::ptrdiff_t>(moovStart));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.seekp(static_cast<std::streamoff>(head.size() + extra));
  out.write(text.data() + moovStart, static_cast<std::streamsize>(bytes.size() - moovStart));
  return static_cast<bool>(out);
}

}  // namespace

TEST_F(TagscopeCommandLine, ReportTimeDoesNotGrowWithTheFile) {
  const std::string large = file("large.mp4");
  ASSERT_TRUE(growMediaData(*kite_, large, uint64_t{4} << 30));
  ASSERT_GT(std::filesystem::file_size(large), uint64_t{4} << 30);
  probetest::TagscopeRun small, big;
  for (int i = 0; i < 3; ++i) {  // best of three: the machine is shared
    const auto a = runTagscope({*kite_});
    const auto b = runTagscope({large});
    if (i == 0 || a.cpuSeconds < small.cpuSeconds) small = a;
    if (i == 0 || b.cpuSeconds < big.cpuSeconds) big = b;
  }
  ASSERT_EQ(big.status, 0) << big.out;
  const Json r = big.result();
  const Json s = small.result();
  // The same movie: only the media data's size differs, and the report does not count it.
  EXPECT_EQ(r, s);
  EXPECT_LT(big.cpuSeconds, small.cpuSeconds * 1.5 + 0.05) << small.cpuSeconds;
}
