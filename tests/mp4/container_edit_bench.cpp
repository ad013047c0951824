// Benchmark of the container edits on a movie of real (non-sparse) data: full rewrites (moovFirst, then
// a spherical box that grows the leading moov) against `cp` of the same file on the same disk, in
// alternating rounds so that both see the same disk; where a rewrite's time goes, stage by stage; an
// in-place appendXMP alone; the peak memory of the process. Last line: "edit-vs-cp: R" (median cp time /
// median rewrite time).
//   container_edit_bench DIRECTORY [GiB]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gltk/wchar.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "tests/mp4/edit_fixture.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The movie: the fixture's structure with a chunk every MiB, its media filled with noise.
bool writeMovie(const std::string& path, uint64_t mediaLength) {
  edits::MovieLayout layout;
  layout.mediaLength = mediaLength;
  layout.largeMdat = mediaLength > 0xFFFFFF00u;
  layout.co64 = true;
  layout.chunks.clear();
  for (uint64_t at = 0; at + 16 <= mediaLength; at += uint64_t{1} << 20) layout.chunks.push_back(at);
  const edits::Movie movie = edits::buildMovie(layout);
  movie.write(path);
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  std::vector<uint64_t> block((uint64_t{4} << 20) / 8);
  std::mt19937_64 random(7);
  for (uint64_t at = 0; at < mediaLength; at += block.size() * 8) {
    for (auto& word : block) word = random();
    const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size() * 8, mediaLength - at));
    if (::pwrite(fd, block.data(), count, static_cast<off_t>(movie.mediaPayload + at)) != static_cast<ssize_t>(count)) {
      ::close(fd);
      return false;
    }
  }
  ::fsync(fd);
  ::close(fd);
  return true;
}

// The moments a rewrite reaches its stages (the library's hook, which takes no state).
std::array<std::chrono::steady_clock::time_point, 9> reached;
void note(MP4::RewriteStage stage) {
  if (stage != MP4::RewriteStage::DuringCopy) reached[static_cast<size_t>(stage)] = std::chrono::steady_clock::now();
}

double between(MP4::RewriteStage from, MP4::RewriteStage to) {
  return std::chrono::duration<double>(reached[static_cast<size_t>(to)] - reached[static_cast<size_t>(from)]).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: container_edit_bench DIRECTORY [GiB]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const double gib = argc > 2 ? std::atof(argv[2]) : 2.0;
  std::filesystem::create_directories(dir);
  const std::string movie = (dir / "movie.mp4").string();
  const std::string copy = (dir / "copy.mp4").string();
  if (!writeMovie(movie, static_cast<uint64_t>(gib * (1 << 30)))) {
    std::fprintf(stderr, "cannot write %s\n", movie.c_str());
    return 1;
  }
  const uint64_t length = std::filesystem::file_size(movie);
  std::printf("movie: %.2f GiB, %s\n", static_cast<double>(length) / (1 << 30), movie.c_str());

  auto timeCp = [&] {
    std::filesystem::remove(copy);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "cp '" + movie + "' '" + copy + "' && sync '" + copy + "'";
    if (std::system(command.c_str()) != 0) return -1.0;
    const double t = seconds(start);
    std::filesystem::remove(copy);
    return t;
  };
  // What the rewrite does besides the copy: the new file replaces the movie, whose blocks are freed.
  auto timeCpMv = [&] {
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "cp '" + movie + "' '" + copy + "' && sync '" + copy + "' && mv '" + copy + "' '" + movie + "'";
    if (std::system(command.c_str()) != 0) return -1.0;
    return seconds(start);
  };

  MP4::Container container;
  const std::wstring path = GLTK::wchar::mbs2wcs(movie);
  if (!container.attach(path)) return 1;
  MP4::setRewriteHook(note);
  const long before = peakKiB();
  std::vector<double> cps, rewrites;
  using Stage = MP4::RewriteStage;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    const double cp = timeCp();
    // Every round rewrites every media byte: the first moves moov in front of the media data, the later
    // ones grow that moov by a spherical box.
    const auto start = std::chrono::steady_clock::now();
    const bool rewritten = round == 0
                               ? container.moovFirst()
                               : container.appendSphericalVideoXML(std::string(static_cast<size_t>(round) * 64, 'x'));
    const double rewrite = seconds(start);
    if (!rewritten || cp < 0) {
      std::fprintf(stderr, "the rewrite or cp failed\n");
      return 1;
    }
    cps.push_back(cp);
    rewrites.push_back(rewrite);
    const double total = rewrite;
    const double copying = between(Stage::BeforeCopy, Stage::AfterCopy);
    std::printf(
        "round %d: cp (with sync) %.3f s, rewrite %.3f s (%.0f MiB/s): check and temporary file %.3f s, "
        "copy %.3f s, fix-ups %.3f s, flush %.3f s, rename (old movie freed) %.3f s, parse again %.3f s\n",
        round + 1, cp, total, static_cast<double>(length) / (1 << 20) / total,
        std::chrono::duration<double>(reached[static_cast<size_t>(Stage::BeforeCopy)] - start).count(), copying,
        between(Stage::AfterCopy, Stage::BetweenFixes), between(Stage::BetweenFixes, Stage::BeforeRename),
        between(Stage::BeforeRename, Stage::AfterRename), seconds(reached[static_cast<size_t>(Stage::AfterRename)]));
  }
  MP4::setRewriteHook(nullptr);
  const long peak = peakKiB();
  const double cpMv = timeCpMv();

  const auto start = std::chrono::steady_clock::now();
  const bool appended = container.appendXMP(std::string(4096, 'x'));
  const double inPlace = seconds(start);
  if (!appended) return 1;

  const double cp = median(cps);
  const double rewrite = median(rewrites);
  std::printf("cp (with sync), median of %d: %.3f s\n", kRounds, cp);
  std::printf("cp + sync + mv over the movie: %.3f s\n", cpMv);
  std::printf("rewrite (flushed, renamed), median of %d: %.3f s, %.0f MiB/s\n", kRounds, rewrite,
              static_cast<double>(length) / (1 << 20) / rewrite);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the rewrites)\n", peak / 1024.0, before / 1024.0);
  std::printf("appendXMP in place: %.2f ms\n", inPlace * 1000);
  std::filesystem::remove(movie);
  std::printf("edit-vs-cp: %.2f\n", cp / rewrite);
  return 0;
}
