// Nothing a user owns is lost to a Panofuse run: what it replaces and what it refuses, a source it can
// read only in part, broken camera boxes in a source, and runs ended by a signal at every moment.
// Files that must survive are compared by checksum; a movie that must be complete is decoded frame by
// frame (ffmpeg's framemd5) and its metadata read by exiftool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "stitcher/driver/driver.h"
#include "stitcher/driver/run.h"
#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using stitchtest::build;
using stitchtest::smallMovie;

namespace {

constexpr char kPosition[] = "+35.5000+139.2500+012.300/";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

std::string command(const std::string& line) { return testsupport::commandText(line); }

std::string checksum(const fs::path& file) { return command("sha256sum < " + quoted(file.string())); }

std::string exiftool(const fs::path& movie, const std::string& tag) {
  return command("exiftool -s -s -s -n -" + tag + " " + quoted(movie.string()));
}

// Frames ffmpeg decodes from the movie's video, every one of them; -1 when decoding fails anywhere.
int decodedFrames(const fs::path& movie) {
  const std::string out = command("ffmpeg -nostdin -v error -xerror -i " + quoted(movie.string()) +
                                  " -map 0:v -f framemd5 - 2>/dev/null; echo \"status $?\"");
  if (!contains(out, "status 0")) return -1;
  int frames = 0;
  for (size_t at = 0; (at = out.find('\n', at)) != std::string::npos; ++at) {
    if (at + 1 < out.size() && out[at + 1] != '#' && out.compare(at + 1, 6, "status") != 0) ++frames;
  }
  return frames;
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Checksums of the regular files of a folder (links not followed).
std::map<std::string, std::string> checksums(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) sums[entry.path().filename().string()] = checksum(entry.path());
  }
  return sums;
}

class PanofuseOutputSafety : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    for (const char* model : {"KESTO OMNIRA Kite", "KESTO OMNIRA Lark"}) {
      camsynth::MovieSettings movie = smallMovie(path(std::string(model).substr(13) + ".mov"), model, 160, 0.3);
      movie.xyzText = kPosition;
      build(movie);
    }
    build(smallMovie(path("long.mov"), "KESTO OMNIRA Kite", 160, 15.0));
    sourceFrames_ = decodedFrames(path("Kite.mov"));
    const auto run = stitchtest::panofuse(dir_->path(), "-static Kite.mov own.mp4", 120);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path path(const std::string& name) { return dir_->path() / name; }
  // A fresh, empty folder for one case.
  static fs::path caseFolder(const std::string& name) {
    const fs::path folder = path(name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }
  // The movie is a finished output of Kite.mov: every frame decodes, and it is marked and carries the
  // camera's metadata.
  static void expectFinished(const fs::path& movie, int frames = -1) {
    SCOPED_TRACE(movie.string());
    EXPECT_EQ(decodedFrames(movie), frames < 0 ? sourceFrames_ : frames);
    EXPECT_EQ(exiftool(movie, "XMP-GSpherical:ProjectionType"), "equirectangular");
    EXPECT_EQ(exiftool(movie, "GPSLatitude"), "35.5");
    EXPECT_EQ(exiftool(movie, "Model"), "KESTO OMNIRA Kite");
  }

  static testsupport::TempDir* dir_;
  static int sourceFrames_;
};

testsupport::TempDir* PanofuseOutputSafety::dir_ = nullptr;
int PanofuseOutputSafety::sourceFrames_ = 0;

// What is at the output's place decides: an earlier output of this program is replaced, anything else
// only with -y, and a folder, device, FIFO or socket never. More than two file names are refused. A
// refused run writes nothing and changes nothing.
TEST_F(PanofuseOutputSafety, WhatARunReplacesAndWhatItRefuses) {
  ASSERT_GT(sourceFrames_, 0);
  enum class Put { Nothing, CameraOriginal, TextFile, OwnOutput, Folder, Fifo, NullDevice, LinkToOriginal, LinkToOwn };
  struct Case {
    const char* label;
    Put put;  // what is at "case/o.mp4" before the run
    std::string args;
    int status;
    std::string message;  // empty for a run that writes
  };
  const std::string three = "Panofuse takes one source and one output, but ";
  const Case cases[] = {
      {"new output", Put::Nothing, "Kite.mov case/o.mp4", 0, ""},
      {"earlier output of this program", Put::OwnOutput, "Kite.mov case/o.mp4", 0, ""},
      {"camera original", Put::CameraOriginal, "Kite.mov case/o.mp4", 1,
       "the output case/o.mp4 already exists and was not written by this program; it is not replaced (give -y"},
      {"unrelated file", Put::TextFile, "Kite.mov case/o.mp4", 1, "already exists and was not written by this program"},
      {"unrelated file with -y", Put::TextFile, "-y Kite.mov case/o.mp4", 0, ""},
      {"camera original with -y", Put::CameraOriginal, "Kite.mov case/o.mp4 -y", 0, ""},
      {"three file names", Put::CameraOriginal, "Kite.mov case/a.MOV case/o.mp4", 1, three + "3 file names were given"},
      {"three file names with -y", Put::CameraOriginal, "-y Kite.mov case/a.MOV -static case/o.mp4", 1,
       three + "3 file names were given"},
      {"four file names", Put::CameraOriginal, "Kite.mov case/a.MOV case/b.MOV case/o.mp4", 1, three + "4 file names"},
      {"folder", Put::Folder, "-y Kite.mov case/o.mp4", 1, "the output case/o.mp4 is a folder.\n"},
      {"FIFO", Put::Fifo, "-y Kite.mov case/o.mp4", 1,
       "the output case/o.mp4 is a FIFO (named pipe), not a file: it is never replaced or written to.\n"},
      {"character device", Put::NullDevice, "-y Kite.mov case/o.mp4", 1,
       "the output case/o.mp4 is a character device, not a file: it is never replaced or written to.\n"},
      {"link to a camera original", Put::LinkToOriginal, "Kite.mov case/o.mp4", 1, "already exists and was not written"},
      {"link to an earlier output", Put::LinkToOwn, "Kite.mov case/o.mp4", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = caseFolder("case");
    const fs::path out = folder / "o.mp4";
    fs::copy_file(path("Kite.mov"), folder / "a.MOV");
    fs::copy_file(path("Kite.mov"), folder / "b.MOV");
    switch (c.put) {
      case Put::Nothing: break;
      case Put::CameraOriginal: fs::copy_file(path("Kite.mov"), out); break;
      case Put::TextFile: std::ofstream(out) << "notes\n"; break;
      case Put::OwnOutput: fs::copy_file(path("own.mp4"), out); break;
      case Put::Folder: fs::create_directory(out); break;
      case Put::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0); break;
      case Put::NullDevice:
        // A device of the test's own, the same as /dev/null: the machine's is never put at risk.
        if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
          std::printf("no character device can be made here: case skipped\n");
          continue;
        }
        break;
      case Put::LinkToOriginal: fs::create_symlink("a.MOV", out); break;
      case Put::LinkToOwn:
        fs::copy_file(path("own.mp4"), folder / "own.mp4");
        fs::create_symlink("own.mp4", out);
        break;
    }
    struct stat before {}, replaced {};
    ::lstat(out.c_str(), &before);
    ::stat(out.c_str(), &replaced);
    const auto sums = checksums(folder);
    const std::vector<std::string> names = namesIn(folder);

    const auto run = stitchtest::panofuse(dir_->path(), "-static " + c.args, 120);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (!c.message.empty()) {
      EXPECT_TRUE(contains(run.out, c.message)) << run.out;
      EXPECT_FALSE(contains(run.out, "processing ")) << run.out;
      EXPECT_EQ(checksums(folder), sums);
      EXPECT_EQ(namesIn(folder), names);
      struct stat after {};
      ::lstat(out.c_str(), &after);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      continue;
    }
    // Written: the camera originals beside it are untouched, the output is finished, and a link
    // stays a link to the replaced movie.
    EXPECT_EQ(checksum(folder / "a.MOV"), sums.at("a.MOV"));
    expectFinished(out);
    if (c.put != Put::Nothing) {
      // A new file took the old one's name (through the link): the old one was not written into.
      struct stat after {};
      ::stat(out.c_str(), &after);
      EXPECT_NE(after.st_ino, replaced.st_ino);
    }
    if (c.put == Put::LinkToOwn) {
      EXPECT_TRUE(fs::is_symlink(out));
      expectFinished(folder / "own.mp4");
    }
    std::vector<std::string> expected = names;
    if (c.put == Put::Nothing) expected.push_back("o.mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
  }
}

// The video chunk-offset table of the source points past its end from the middle on: the frames that
// could be read are not passed off as the movie. Status 12, and no output unless -keepPartial.
TEST_F(PanofuseOutputSafety, ASourceReadOnlyInPartIsNotPassedOffAsTheMovie) {
  const fs::path damaged = path("damaged.mov");
  fs::copy_file(path("Kite.mov"), damaged, fs::copy_options::overwrite_existing);
  uint64_t table = 0, entries = 0;
  {
    MP4::Container container;
    ASSERT_TRUE(container.attach(damaged.wstring()));
    ASSERT_NE(container.videoTrack(), nullptr);
    const MP4::BOX* stco = container.videoTrack()->findFirst("mdia.minf.stbl.stco");
    ASSERT_NE(stco, nullptr);
    table = stco->start() + 16;
    entries = (stco->size() - 16) / 4;
  }
  ASSERT_GE(entries, 4u);
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t i = entries / 2; i < entries; ++i) {
      file.seekp(static_cast<std::streamoff>(table + 4 * i));
      file.write("\xff\xff\xff\x00", 4);
    }
  }
  const std::string source = checksum(damaged);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-keepPartial" : "");
    const fs::path folder = caseFolder("damaged");
    const auto run = stitchtest::panofuse(dir_->path(), std::string("-static ") + (keep ? "-keepPartial " : "") +
                                                            "damaged.mov damaged/o.mp4", 120);
    EXPECT_EQ(run.status, 12) << run.out;
    EXPECT_TRUE(contains(run.out, "the source damaged.mov holds " + std::to_string(sourceFrames_) + " frames, but only "))
        << run.out;
    EXPECT_FALSE(contains(run.out, "[sec]")) << run.out;
    EXPECT_EQ(checksum(damaged), source);
    if (!keep) {
      EXPECT_TRUE(contains(run.out, "damaged/o.mp4 was not written (-keepPartial keeps what could be read).\n")) << run.out;
      EXPECT_TRUE(namesIn(folder).empty());
      continue;
    }
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"o.mp4"});
    const int frames = decodedFrames(folder / "o.mp4");
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, sourceFrames_);
    EXPECT_EQ(exiftool(folder / "o.mp4", "XMP-GSpherical:ProjectionType"), "equirectangular");
  }
}

// A camera box of the source that claims more bytes than its box holds is not copied into the output
// (the output's box tree would break there); the boxes before it are, and the run finishes. The
// warning names the source and the box.
TEST_F(PanofuseOutputSafety, BrokenCameraBoxesOfTheSourceAreLeftOut) {
  camsynth::MovieSettings movie = smallMovie(path("broken.mov"), "KESTO OMNIRA Kite", 160, 0.3);
  movie.xyzText = kPosition;
  build(movie);
  uint64_t position = 0;
  {
    MP4::Container container;
    ASSERT_TRUE(container.attach(path("broken.mov").wstring()));
    const MP4::BOX* xyz = container.findFirst("moov.udta.@xyz");
    ASSERT_NE(xyz, nullptr);
    position = xyz->start();
  }
  {
    std::fstream file(path("broken.mov"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(position));
    file.write("\x00\x00\x13\x88", 4);  // 5000 bytes, past the end of the user data and of the file
  }
  const std::string source = checksum(path("broken.mov"));
  const fs::path folder = caseFolder("broken");
  const auto run = stitchtest::panofuse(dir_->path(), "-static broken.mov broken/o.mp4", 120);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "MP4: the box moov.udta.@xyz of broken.mov is broken (it claims 5000 bytes, 34 are "
                                "left); it and what follows it are not copied.\n"))
      << run.out;
  EXPECT_FALSE(contains(run.out, "do not fit the file")) << run.out;
  EXPECT_EQ(checksum(path("broken.mov")), source);
  const fs::path out = folder / "o.mp4";
  EXPECT_EQ(decodedFrames(out), sourceFrames_);
  EXPECT_EQ(exiftool(out, "XMP-GSpherical:ProjectionType"), "equirectangular");
  EXPECT_EQ(exiftool(out, "Model"), "KESTO OMNIRA Kite");
  MP4::Container written;
  ASSERT_TRUE(written.attach(out.wstring()));
  EXPECT_NE(written.findFirst("moov.udta.RDT2"), nullptr);
  EXPECT_EQ(written.findFirst("moov.udta.@xyz"), nullptr);
}

// ---- runs ended by a signal ----------------------------------------------------------------------

enum class Moment { Start, MidEncode, Finishing, MetadataRewrite, Naming };

int g_signal = 0;
std::atomic<bool> g_raised{false};

void raiseOnce() {
  if (!g_raised.exchange(true)) ::raise(g_signal);
}

// The whole program in a child process of the test (so that it can be stopped at a moment of the
// run's own choosing); its output goes to `log`.
pid_t startRun(const std::vector<std::string>& args, const fs::path& folder, const fs::path& log, Moment moment,
               int signal) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fd);
    return pid;
  }
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  if (::chdir(folder.c_str()) != 0) ::_exit(99);
  g_signal = signal;
  if (moment == Moment::Finishing) setRunStageHook([](RunStage stage) {
      if (stage == RunStage::Finishing) raiseOnce();
    });
  if (moment == Moment::Naming) setRunStageHook([](RunStage stage) {
      if (stage == RunStage::Naming) raiseOnce();
    });
  if (moment == Moment::MetadataRewrite) MP4::setRewriteHook([](MP4::RewriteStage stage) {
      if (stage == MP4::RewriteStage::DuringCopy) raiseOnce();
    });
  std::vector<std::string> storage = {"Panofuse"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::_exit(panofuseMain(static_cast<int>(storage.size()), argv.data()));
}

// The exit status, 128 + the signal for a child ended by one, -1 when it did not end in time.
int waitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

bool waitForText(const fs::path& log, const std::string& text, const std::function<bool()>& also = [] { return true; }) {
  for (int i = 0; i < 1200; ++i) {
    if (contains(readAll(log), text) && also()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

bool hiddenFileIn(const fs::path& folder) {
  for (const std::string& name : namesIn(folder)) {
    if (name.rfind(".~", 0) == 0) return true;
  }
  return false;
}

// SIGKILL, SIGTERM, SIGINT and SIGHUP at the start, while frames are encoded, when the metadata step
// begins, in the middle of its rewrite (an older camera's output is rearranged), and just before the
// finished movie is named. Afterwards the output's name holds nothing or the earlier finished movie,
// unchanged; a caught signal leaves no hidden file and says so with status 1; and the next run writes
// a finished movie and leaves no hidden file of the ended one.
TEST_F(PanofuseOutputSafety, ARunEndedByASignalLeavesNoUnfinishedMovie) {
  struct Case {
    Moment moment;
    int signal;
    bool earlierOutput;  // a finished movie of an earlier run is at the output's name
  };
  std::vector<Case> cases;
  for (const Moment moment : {Moment::Start, Moment::MidEncode, Moment::Finishing}) {
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
      cases.push_back({moment, signal, signal == SIGKILL || signal == SIGHUP});
    }
  }
  cases.push_back({Moment::MetadataRewrite, SIGKILL, false});
  cases.push_back({Moment::MetadataRewrite, SIGHUP, true});
  cases.push_back({Moment::Naming, SIGTERM, true});
  cases.push_back({Moment::Naming, SIGKILL, false});

  for (const Case& c : cases) {
    SCOPED_TRACE("moment " + std::to_string(static_cast<int>(c.moment)) + ", signal " + strsignal(c.signal) +
                 (c.earlierOutput ? ", earlier output" : ""));
    const fs::path folder = caseFolder("signal");
    const fs::path out = folder / "o.mp4";
    if (c.earlierOutput) fs::copy_file(path("own.mp4"), out);
    const std::string earlier = c.earlierOutput ? checksum(out) : "";
    const fs::path log = path("signal.log");
    fs::remove(log);  // the earlier case's text must not be taken for this one's
    const std::string source = c.moment == Moment::MidEncode ? "long.mov"
                               : c.moment == Moment::MetadataRewrite ? "Lark.mov"
                                                                     : "Kite.mov";
    const bool fromOutside = c.moment == Moment::Start || c.moment == Moment::MidEncode;
    const pid_t pid = startRun({"-static", path(source).string(), out.string()}, folder, log, c.moment,
                               fromOutside ? 0 : c.signal);
    ASSERT_GT(pid, 0);
    if (c.moment == Moment::Start) {
      EXPECT_TRUE(waitForText(log, "Starting ")) << readAll(log);
      ::kill(pid, c.signal);
    } else if (c.moment == Moment::MidEncode) {
      EXPECT_TRUE(waitForText(log, "processing frame", [&] { return hiddenFileIn(folder); })) << readAll(log);
      ::kill(pid, c.signal);
    }
    const int status = waitFor(pid, 120);
    const std::string text = readAll(log);
    if (c.signal == SIGKILL) {
      EXPECT_EQ(status, 128 + SIGKILL) << text;
    } else {
      EXPECT_EQ(status, 1) << text;
      EXPECT_TRUE(contains(text, "interrupted: the run was stopped, " + out.string() + " was not written.\n")) << text;
      EXPECT_FALSE(contains(text, "[sec]")) << text;
      EXPECT_FALSE(hiddenFileIn(folder)) << namesIn(folder).front();
    }
    if (c.earlierOutput) {
      EXPECT_EQ(checksum(out), earlier);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }

    // The next run of the same output finishes and clears what a killed run left.
    const auto next = stitchtest::panofuse(dir_->path(), "-static Kite.mov " + quoted(out.string()), 120);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"o.mp4"});
    expectFinished(out);
  }
}

// A hidden movie whose process still runs is never taken for a left-over one.
TEST_F(PanofuseOutputSafety, AHiddenMovieOfARunningProcessIsKept) {
  const fs::path folder = caseFolder("live");
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(sleeper, 0);
  const fs::path live = folder / (".~" + std::to_string(sleeper) + "~o.mp4");
  const fs::path other = folder / (".~" + std::to_string(sleeper) + "~other.mp4");
  std::ofstream(live) << "being written";
  std::ofstream(other) << "another output's";
  const auto run = stitchtest::panofuse(dir_->path(), "-static Kite.mov live/o.mp4", 120);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(readAll(live), "being written");
  EXPECT_EQ(readAll(other), "another output's");
  // Its process gone, the next run of that output removes it, and only it.
  const auto next = stitchtest::panofuse(dir_->path(), "-static Kite.mov live/o.mp4", 120);
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_FALSE(fs::exists(live));
  EXPECT_TRUE(contains(next.out, "removed " + live.string().substr(dir_->path().string().size() + 1)))
      << next.out;
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
