// The Panofuse program's run outcomes: exit statuses of sources it cannot stitch, preview frames sent
// to a TCP listener, and bad input (a cut-off source, a source cut off while it is read, an output that
// cannot be written): a clear message, a non-zero status, no hang, the source left as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/stitcher/driver/stitch_harness.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace {

using stitchtest::build;
using stitchtest::panofuse;
using stitchtest::smallMovie;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class PanofuseRun : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    build(smallMovie(dir_->path() / "kite.mp4", "KESTO OMNIRA Kite", 128, 0.4));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path path(const std::string& name) { return dir_->path() / name; }
  static testsupport::TempDir* dir_;
};

testsupport::TempDir* PanofuseRun::dir_ = nullptr;

TEST_F(PanofuseRun, SourcesItCannotStitchEndWithTheirStatus) {
  // No calibration boxes: 5.
  camsynth::MovieSettings noTables = smallMovie(path("no_tables.mp4"), "KESTO OMNIRA Kite", 64, 0.2);
  noTables.calibrationTables = 0;
  build(noTables);
  // Lens A's table with a magic number no camera writes: 4.
  build(smallMovie(path("bad_magic.mp4"), "KESTO OMNIRA Kite", 64, 0.2));
  std::vector<uint8_t> bytes = bytesOf(path("bad_magic.mp4"));
  const std::string rdt1 = "RDT1";
  const auto at = std::search(bytes.begin(), bytes.end(), rdt1.begin(), rdt1.end());
  ASSERT_NE(at, bytes.end());
  ASSERT_LT(static_cast<size_t>(at - bytes.begin()) + 8, bytes.size());
  for (int i = 4; i < 8; ++i) at[i] = 0x5A;
  writeBytes(path("bad_magic.mp4"), bytes);
  // A source with neither a dual-fisheye nor an equirectangular maker note, nor this program's software
  // tag: 10 once the re-projection has refused it too.
  camsynth::MovieSettings unmarked = smallMovie(path("unmarked.mp4"), "KESTO OMNIRA Kite", 64, 0.2);
  unmarked.makerNoteForm.reset();
  build(unmarked);
  // An equirectangular source without the sensor data that levels it: 11.
  camsynth::MovieSettings unlevelled = smallMovie(path("unlevelled.mp4"), "KESTO OMNIRA Kite", 64, 0.2);
  unlevelled.makerNote.projectionType = 1;
  unlevelled.sensorStreams = false;
  build(unlevelled);

  struct Case {
    const char* source;
    int status;
    const char* reason;
  };
  for (const Case& c : {Case{"no_tables.mp4", 5, "loadAfnTable[A](no_tables.mp4) failed.\n"},
                        Case{"bad_magic.mp4", 4, "loadAfnTable[A](bad_magic.mp4) failed.\n"},
                        Case{"unmarked.mp4", 10, "Not Equi Movie(unmarked.mp4).\n"},
                        Case{"unlevelled.mp4", 11, "loadTiltStream(unlevelled.mp4) failed.\n"}}) {
    const auto before = bytesOf(path(c.source));
    const auto run = panofuse(dir_->path(), std::string(c.source) + " out.mp4");
    EXPECT_EQ(run.status, c.status) << c.source << "\n" << run.out;
    EXPECT_TRUE(contains(run.out, c.reason)) << run.out;
    EXPECT_TRUE(contains(run.out, "process(" + std::string(c.source) + ", out.mp4) failed.\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "usage: Panofuse.osx")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(path("out.mp4"))) << c.source;
    EXPECT_EQ(bytesOf(path(c.source)), before) << c.source;
  }
}

// A listener on 127.0.0.1 that keeps everything one connection sends.
class PreviewListener {
public:
  PreviewListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        received_.insert(received_.end(), buffer, buffer + n);
      }
      ::close(client);
    });
  }
  ~PreviewListener() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  PreviewListener(const PreviewListener&) = delete;
  PreviewListener& operator=(const PreviewListener&) = delete;

  int port() const { return port_; }
  // Everything received; call after the sender has closed.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST_F(PanofuseRun, PreviewFramesArriveEveryIntervalAsJpegParts) {
  PreviewListener listener;
  ASSERT_GT(listener.port(), 0);
  const auto run = panofuse(dir_->path(), "-static -thumbInterval:3 -thumb:96x48,127.0.0.1:" +
                                              std::to_string(listener.port()) + " kite.mp4 preview_out.mp4");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "connecting 127.0.0.1:" + std::to_string(listener.port()) + ", 96x48 ...\n")) << run.out;
  const std::string& data = listener.received();
  const std::string boundary = "--boundarydonotcross\r\nContent-Type: image/jpeg\r\n\r\n";
  std::vector<size_t> parts;
  for (size_t at = data.find(boundary); at != std::string::npos; at = data.find(boundary, at + 1)) parts.push_back(at);
  // 12 frames, every third one: frames 0, 3, 6 and 9.
  ASSERT_EQ(parts.size(), 4u) << data.size();
  EXPECT_EQ(parts[0], 0u);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i] + boundary.size();
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : data.size();
    ASSERT_GT(end, begin + 4);
    EXPECT_EQ(static_cast<uint8_t>(data[begin]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(data[begin + 1]), 0xD8);  // a JPEG starts
    EXPECT_EQ(static_cast<uint8_t>(data[end - 2]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(data[end - 1]), 0xD9);  // and ends before the next part
  }
}

TEST_F(PanofuseRun, TheCpuRendererRunsWhereNoGlContextCanBeMade) {
  // With no EGL vendor library to load, no GL context can be made; the CPU renderer, the tracked seam
  // included, needs none.
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", path("no_vendor.json").c_str(), 1);
  const auto cpu = panofuse(dir_->path(), "-renderer:cpu -dynamic kite.mp4 cpu_out.mp4");
  const auto gpu = panofuse(dir_->path(), "-renderer:gpu -static kite.mp4 gpu_out.mp4");
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  EXPECT_EQ(cpu.status, 0) << cpu.out;
  EXPECT_TRUE(std::filesystem::exists(path("cpu_out.mp4")));
  EXPECT_EQ(gpu.status, 2) << gpu.out;
  EXPECT_TRUE(contains(gpu.out, "OpenGL context could not be created.\n")) << gpu.out;
  EXPECT_FALSE(std::filesystem::exists(path("gpu_out.mp4")));
}

TEST_F(PanofuseRun, BadInputFailsCleanly) {
  // A source cut off in the middle (its movie box is lost with the tail).
  std::vector<uint8_t> bytes = bytesOf(path("kite.mp4"));
  bytes.resize(bytes.size() * 6 / 10);
  writeBytes(path("cut.mp4"), bytes);
  const auto cut = panofuse(dir_->path(), "cut.mp4 cut_out.mp4", 120);
  EXPECT_NE(cut.status, 0) << cut.out;
  EXPECT_NE(cut.status, 124) << "hung\n" << cut.out;
  EXPECT_TRUE(contains(cut.out, "process(cut.mp4, cut_out.mp4) failed.\n")) << cut.out;
  EXPECT_FALSE(std::filesystem::exists(path("cut_out.mp4")));
  EXPECT_EQ(bytesOf(path("cut.mp4")), bytes);

  // An output in a folder that does not exist: refused before the stitch, not found after it.
  const auto before = bytesOf(path("kite.mp4"));
  const auto unwritable = panofuse(dir_->path(), "kite.mp4 missing/folder/out.mp4", 120);
  EXPECT_EQ(unwritable.status, 1) << unwritable.out;
  EXPECT_TRUE(contains(unwritable.out, "the output folder missing/folder does not exist.\n")) << unwritable.out;
  EXPECT_FALSE(contains(unwritable.out, "processing frame")) << unwritable.out;
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
  EXPECT_EQ(bytesOf(path("kite.mp4")), before);
}

// A hidden movie of this output's name in the test folder (".~<pid>~<name>").
bool hiddenMovieOf(const std::filesystem::path& folder, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(".~", 0) == 0 && file.size() > name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0)
      return true;
  }
  return false;
}

// The source disappears while both passes read it (the card pulled, the file cut to nothing): the run
// ends, in either mode, without hanging; a failed run leaves an earlier file of the output's name as it
// was and no half-written movie anywhere.
TEST_F(PanofuseRun, SourceCutOffWhileReadingEndsTheRun) {
  for (const char* mode : {"-static", "-dynamic"}) {
    build(smallMovie(path("long.mp4"), "KESTO OMNIRA Kite", 128, 6.0));
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    writeBytes(path("long_out.mp4"), earlier);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
      // Wait until the run is under way (the movie is being written), then cut the source.
      for (int i = 0; i < 600 && !done.load(); ++i) {
        if (hiddenMovieOf(dir_->path(), "long_out.mp4")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::filesystem::resize_file(path("long.mp4"), 0);
    });
    // -y: the earlier file is not this program's output.
    const auto run = panofuse(dir_->path(), std::string(mode) + " -y long.mp4 long_out.mp4", 120);
    done.store(true);
    cutter.join();
    EXPECT_NE(run.status, 124) << mode << " hung\n" << run.out;
    std::printf("%s run with its source cut off: exit status %d\n", mode, run.status);
    if (run.status == 0) {
      // Whatever was decoded before the cut may make a complete, shorter movie; then it must be readable.
      const auto frames = stitchtest::decodeFrames(path("long_out.mp4"));
      EXPECT_GT(frames.size(), 0u) << mode;
    } else {
      // Either the run failed, or it read the source only in part (status 12) and wrote nothing.
      if (run.status != 12) {
        EXPECT_TRUE(contains(run.out, "process(long.mp4, long_out.mp4) failed.\n")) << mode << "\n" << run.out;
      }
      EXPECT_EQ(bytesOf(path("long_out.mp4")), earlier) << mode;
    }
    EXPECT_FALSE(hiddenMovieOf(dir_->path(), "long_out.mp4")) << mode;
    std::filesystem::remove(path("long_out.mp4"));
  }
}

}  // namespace
