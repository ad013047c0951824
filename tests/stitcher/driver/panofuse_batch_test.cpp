// A folder of movies in one call: every movie stitched, a second call does nothing, a batch killed
// half-way does only the rest when run again, a broken source fails alone with its reason, clashing
// output names are refused before any work, and the progress lines are JSON that reaches 100 %.
// Outputs are judged whole when ffmpeg decodes every frame and exiftool finds the spherical marking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using stitchtest::build;
using stitchtest::smallMovie;

namespace {

constexpr char kModel[] = "KESTO OMNIRA Kite";
constexpr double kSeconds = 0.5;

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string program() { return std::string(OMNIRA_BIN_DIR) + "/Panofuse"; }

struct BatchRun {
  int status = -1;
  std::string out;  // standard output: the summary
  std::string err;  // standard error: the log lines, the refusals
};

// Panofuse with `args` in `dir`, standard output and error apart.
BatchRun panofuse(const fs::path& dir, const std::string& args, const std::string& input = "/dev/null") {
  const std::string command = "cd " + quoted(dir.string()) + " && timeout -k 5 600 " + quoted(program()) + " " +
                              args + " < " + input + " > batch.out 2> batch.err";
  BatchRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ostringstream out, err;
  out << std::ifstream(dir / "batch.out").rdbuf();
  err << std::ifstream(dir / "batch.err").rdbuf();
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Frames ffmpeg decodes from the movie's video, every one; -1 when decoding fails anywhere.
int decodedFrames(const fs::path& movie) {
  const std::string out = testsupport::commandText("ffmpeg -nostdin -v error -xerror -i " + quoted(movie.string()) +
                                                   " -map 0:v -f framemd5 - 2>/dev/null; echo \"status $?\"");
  if (!contains(out, "status 0")) return -1;
  int frames = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#' && line.rfind("status", 0) != 0) ++frames;
  }
  return frames;
}

std::string projection(const fs::path& movie) {
  return testsupport::commandText("exiftool -s -s -s -XMP-GSpherical:ProjectionType " + quoted(movie.string()));
}

// Whole: every frame decodes, as many as the source holds, and the movie says it is a panorama.
void expectWhole(const fs::path& movie, int frames) {
  SCOPED_TRACE(movie.string());
  EXPECT_EQ(decodedFrames(movie), frames);
  EXPECT_EQ(projection(movie), "equirectangular");
}

std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".~", 0) == 0) names.push_back(name);
  }
  return names;
}

fs::file_time_type modified(const fs::path& file) { return fs::last_write_time(file); }

class PanofuseBatch : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"R0010001.MOV", "R0010002.MOV", "R0010003.MOV", "R0010004.MOV"}) {
      build(smallMovie(dir_.path() / name, kModel, 160, kSeconds));
    }
    frames_ = decodedFrames(dir_.path() / "R0010001.MOV");
    ASSERT_GT(frames_, 0);
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }

  testsupport::TempDir dir_;
  int frames_ = 0;
};

TEST_F(PanofuseBatch, StitchesEveryMovieAndASecondRunDoesNothing) {
  const BatchRun first = panofuse(dir_.path(), "-static -jobs:2 -outdir:out R001000[123].MOV");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, "3 movies: 3 done, 0 skipped, 0 failed")) << first.out;
  std::map<std::string, fs::file_time_type> times;
  for (const char* name : {"R0010001.MP4", "R0010002.MP4", "R0010003.MP4"}) {
    expectWhole(path("out") / name, frames_);
    times[name] = modified(path("out") / name);
  }
  EXPECT_FALSE(fs::exists(path("out/R0010004.MP4")));
  EXPECT_TRUE(hiddenFiles(path("out")).empty());

  const BatchRun again = panofuse(dir_.path(), "-static -outdir:out R001000[123].MOV");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(contains(again.out, "3 movies: 0 done, 3 skipped, 0 failed")) << again.out;
  for (const auto& [name, time] : times) EXPECT_EQ(modified(path("out") / name), time) << name;

  // Asked for what is left, the batch names only the fourth movie; -y makes finished ones again.
  const BatchRun pending = panofuse(dir_.path(), "-outdir:out -pending R001000[1234].MOV");
  ASSERT_EQ(pending.status, 0) << pending.err;
  EXPECT_EQ(pending.out, "R0010004.MOV\tout/R0010004.MP4\n");
  const BatchRun redo = panofuse(dir_.path(), "-static -y -outdir:out R0010001.MOV");
  ASSERT_EQ(redo.status, 0) << redo.out << redo.err;
  EXPECT_TRUE(contains(redo.out, "1 movie: 1 done, 0 skipped, 0 failed")) << redo.out;
}

TEST_F(PanofuseBatch, AKilledBatchRunAgainFinishesOnlyTheRest) {
  // The batch runs in the background and is ended once the first movie is named, while the second is
  // being stitched: by SIGKILL (no chance to clean up: the running movie is ended by the kernel), then,
  // in another folder, by SIGTERM (passed on to the running movie; the summary says what is left).
  const std::string list = "R0010001.MOV\nR0010002.MOV\r\n\nR0010003.MOV\nR0010004.MOV\n";
  std::ofstream(path("movies.txt")) << list;
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    const std::string out = signal == SIGKILL ? "killed" : "terminated";
    std::vector<std::string> args = {program(), "-static", "-outdir:" + out, "-list:movies.txt"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "summary.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t batch = -1;
    const int spawned = posix_spawn(&batch, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    fs::current_path(previous);
    ASSERT_EQ(spawned, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!fs::exists(path(out + "/R0010001.MP4")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(batch, signal);
    int status = 0;
    ::waitpid(batch, &status, 0);
    ASSERT_TRUE(fs::exists(path(out + "/R0010001.MP4")));
    if (signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      std::ostringstream summary;
      summary << std::ifstream(path("summary.txt")).rdbuf();
      EXPECT_TRUE(contains(summary.str(), "R0010001.MOV  done")) << summary.str();
      EXPECT_TRUE(contains(summary.str(), "R0010004.MOV  interrupted")) << summary.str();
      EXPECT_TRUE(contains(summary.str(), " interrupted\n")) << summary.str();
    }
    // The movie being stitched ends with its batch and takes its hidden file with it.
    const auto cleanDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hiddenFiles(path(out)).empty() && std::chrono::steady_clock::now() < cleanDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(hiddenFiles(path(out)).empty());
    std::vector<std::string> finished;
    for (const auto& entry : fs::directory_iterator(path(out))) {
      finished.push_back(entry.path().filename().string());
      expectWhole(entry.path(), frames_);
    }
    ASSERT_LT(finished.size(), 4u) << "the batch ended before it was stopped";

    const BatchRun again = panofuse(dir_.path(), "-static -outdir:" + out + " -list:movies.txt");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "4 movies: " + std::to_string(4 - finished.size()) + " done, " +
                                        std::to_string(finished.size()) + " skipped, 0 failed"))
        << again.out;
    for (const char* name : {"R0010001.MP4", "R0010002.MP4", "R0010003.MP4", "R0010004.MP4"}) {
      expectWhole(path(out) / name, frames_);
    }
  }
}

TEST_F(PanofuseBatch, ABrokenSourceFailsAloneWithItsReason) {
  std::ofstream(path("BROKEN.MOV"), std::ios::binary) << std::string(4096, 'x');
  const BatchRun run = panofuse(dir_.path(), "-static -outdir:out R0010001.MOV BROKEN.MOV R0010002.MOV missing.MOV");
  EXPECT_EQ(run.status, 13) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "4 movies: 2 done, 0 skipped, 2 failed")) << run.out;
  expectWhole(path("out/R0010001.MP4"), frames_);
  expectWhole(path("out/R0010002.MP4"), frames_);
  EXPECT_FALSE(fs::exists(path("out/BROKEN.MP4")));
  // Each failed row says why, in the run's own words.
  std::istringstream rows(run.out);
  std::map<std::string, std::string> rowOf;
  for (std::string row; std::getline(rows, row);) rowOf[row.substr(0, row.find(' '))] = row;
  EXPECT_TRUE(contains(rowOf["BROKEN.MOV"], "failed")) << run.out;
  EXPECT_TRUE(contains(rowOf["BROKEN.MOV"], "BROKEN.MOV")) << rowOf["BROKEN.MOV"];
  EXPECT_TRUE(contains(rowOf["missing.MOV"], "failed")) << run.out;
  EXPECT_TRUE(contains(rowOf["missing.MOV"], "missing.MOV")) << rowOf["missing.MOV"];
  EXPECT_TRUE(contains(rowOf["R0010002.MOV"], "done")) << run.out;
  EXPECT_TRUE(contains(run.err, "failed BROKEN.MOV: ")) << run.err;
}

TEST_F(PanofuseBatch, RefusesWhatCannotBeABatchBeforeAnyWork) {
  fs::create_directories(path("a"));
  fs::create_directories(path("b"));
  fs::copy_file(path("R0010001.MOV"), path("a/R0010001.MOV"));
  fs::copy_file(path("R0010001.MOV"), path("b/R0010001.MOV"));
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"-outdir:out a/R0010001.MOV b/R0010001.MOV", "would both be stitched to out/R0010001.MP4"},
      {"-outdir:out", "a batch needs sources"},
      {"-jobs:2 R0010001.MOV", "-outdir:DIR"},
      {"-outdir:out -jobs:0 R0010001.MOV", "-jobs: needs a number of movies from 1 to 64"},
      {"-outdir:out -jobs:2x R0010001.MOV", "-jobs: needs a number"},
      {"-outdir:out -vb:12 R0010001.MOV", "-vb:"},
      {"-outdir:out -bogus R0010001.MOV", "unknown option -bogus"},
      {"-outdir:out -list:nothere.txt", "the list nothere.txt cannot be read"},
      {"-outdir:out -list:a R0010001.MOV", "the list a is a folder"},
      {"-outdir:. -progress:R0010001.MOV R0010001.MOV", "is the movie R0010001.MOV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const BatchRun run = panofuse(dir_.path(), c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, c.says)) << run.err;
    EXPECT_FALSE(fs::exists(path("out"))) << "work began";
  }
  EXPECT_FALSE(fs::exists(path("R0010001.MP4")));
}

TEST_F(PanofuseBatch, ProgressLinesAreJsonAndReachAHundredPercent) {
  // Two sources come on standard input, one on the command line.
  std::ofstream(path("list.txt")) << "R0010001.MOV\nR0010002.MOV\n";
  const BatchRun ran = panofuse(dir_.path(), "-static -outdir:out -progress:progress.jsonl -list:- R0010003.MOV", "list.txt");
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::ifstream in(path("progress.jsonl"));
  std::map<std::string, double> last;
  std::map<std::string, std::string> finalState;
  bool ended = false;
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    const nlohmann::json j = nlohmann::json::parse(line);  // throws (and fails) on a line that is not JSON
    if (j["state"] == "end") {
      ended = true;
      EXPECT_EQ(j["done"], 3);
      EXPECT_EQ(j["failed"], 0);
      continue;
    }
    const std::string movie = j["movie"];
    EXPECT_EQ(j["movies"], 3);
    if (j.contains("percent") && j["percent"].is_number()) {
      EXPECT_GE(j["percent"].get<double>(), last[movie]) << line;
      last[movie] = j["percent"].get<double>();
    }
    if (j["state"] == "stitching") {
      EXPECT_GT(j["frames"].get<int>(), 0);
      EXPECT_LE(j["frame"].get<int>(), j["frames"].get<int>());
    }
    finalState[movie] = j["state"];
  }
  EXPECT_TRUE(ended);
  ASSERT_EQ(finalState.size(), 3u);
  for (const auto& [movie, state] : finalState) {
    EXPECT_EQ(state, "done") << movie;
    EXPECT_DOUBLE_EQ(last[movie], 100.0) << movie;
  }
  EXPECT_GT(lines, 6);

  // One movie alone writes the same kind of lines, ending in "done" at 100 % with every frame counted.
  const BatchRun single = panofuse(dir_.path(), "-static -progress:one.jsonl R0010004.MOV one.mp4");
  ASSERT_EQ(single.status, 0) << single.err;
  std::ifstream one(path("one.jsonl"));
  nlohmann::json lastLine;
  for (std::string line; std::getline(one, line);) lastLine = nlohmann::json::parse(line);
  EXPECT_EQ(lastLine["state"], "done");
  EXPECT_EQ(lastLine["percent"].get<double>(), 100.0);
  EXPECT_EQ(lastLine["frame"].get<int>(), frames_);
  EXPECT_EQ(lastLine["movie"], "R0010004.MOV");

  // On standard output, where the viewer's texts stay (some redrawn with carriage returns), every
  // JSON line still begins a line of its own.
  const BatchRun mixed = panofuse(dir_.path(), "-static -progress:- R0010004.MOV mixed.mp4");
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_TRUE(contains(mixed.out, "processing frame")) << mixed.out;
  std::istringstream text(mixed.out);
  int json = 0;
  std::string state;
  for (std::string line; std::getline(text, line);) {
    const size_t brace = line.find('{');
    if (brace == std::string::npos) continue;
    EXPECT_EQ(brace, 0u) << line;
    state = nlohmann::json::parse(line.substr(brace))["state"];
    ++json;
  }
  EXPECT_GE(json, 3);
  EXPECT_EQ(state, "done");
}

}  // namespace
