// Helpers of the tests of the several-machine scripts (scripts/cluster): daemons started by the test in
// their own process group and always stopped, free ports on loopback addresses, small camsynth movies,
// the checks of a returned movie, and a watch on a folder that catches a movie written under its final
// name instead of renamed to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace clustertest {

// A program run in the background in a process group of its own, standard output and error into
// `log`; the whole group is ended (SIGTERM, then SIGKILL after a few seconds) when the guard goes,
// whatever the test did.
class Daemon {
public:
  Daemon(std::vector<std::string> argv, const std::filesystem::path& log,
         std::vector<std::string> environment = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool running();
  void stop();
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A TCP port that nothing listens on at `address` just now (bound to port 0, read back, released).
uint16_t freePort(const std::string& address);
// True once `condition` holds, false when `limit` passed first; asks every 100 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// The programs of the list that are not on PATH, as one text ("" when all are there).
std::string missingPrograms(const std::vector<std::string>& programs);
// Writes `text` to `path` with the given mode bits.
void writeText(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode =
                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
std::string readText(const std::filesystem::path& path);

// A one-second 640 × 320 camera movie of 15 frames from the camsynth program (stitched in about a
// second); a text of what went wrong, "" when it was written.
constexpr int kMovieFrames = 15;
std::string makeMovie(const std::filesystem::path& path);
// The number of video frames ffprobe decodes (-1 when it cannot read the file).
int decodedFrames(const std::filesystem::path& movie);
// Whether the movie's video track carries the equirectangular spherical marking.
bool sphericallyMarked(const std::filesystem::path& movie);

// Watches a folder (inotify) from construction to stop(): a file whose name has a given suffix that
// was created or written under that name, not renamed to it whole, is reported.
class FinalNameWatch {
public:
  FinalNameWatch(const std::filesystem::path& folder, std::string suffix);
  ~FinalNameWatch();
  FinalNameWatch(const FinalNameWatch&) = delete;
  FinalNameWatch& operator=(const FinalNameWatch&) = delete;

  // Ends the watch; the names written in place ("" when every one arrived by a rename) and the
  // number of names that arrived by a rename.
  std::string stop();
  int renamedIn() const { return renamed_; }

private:
  void run();
  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string suffix_;
  std::string writtenInPlace_;
  int renamed_ = 0;
  std::thread thread_;
};

}  // namespace clustertest
