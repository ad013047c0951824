/*
 * Decides whether a path may take the progress lines, then opens it. The check compares the target
 * with the movies twice, by resolved name and by file identity; opening runs it first, so a
 * refused target is neither created nor opened.
 */
#include "stitcher/driver/progress_target.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

std::string progressTargetProblem(const std::string& target, const std::vector<std::string>& movies) {
  if (target == "-") return {};
  // A movie that does not exist yet (the output) is compared by name.
  std::error_code failed;
  const std::filesystem::path named = std::filesystem::weakly_canonical(target, failed);
  for (const std::string& movie : movies) {
    std::error_code ignored;
    // When the target's name cannot be resolved, only the identity check below can refuse it.
    if (!failed && !movie.empty() && std::filesystem::weakly_canonical(movie, ignored) == named && !ignored) {
      return "the progress file " + target + " is the movie " + movie + ": refused.";
    }
  }
  struct stat there{};
  if (::stat(target.c_str(), &there) == 0) {
    if (S_ISDIR(there.st_mode)) {
      return "the progress file " + target + " is a folder: refused.";
    }
    // Hard links to one file keep different canonical names, so device and inode together are what
    // reveal them.
    for (const std::string& movie : movies) {
      struct stat info{};
      if (!movie.empty() && ::stat(movie.c_str(), &info) == 0 && info.st_dev == there.st_dev &&
          info.st_ino == there.st_ino) {
        return "the progress file " + target + " is the movie " + movie + ": refused.";
      }
    }
  }
  return {};
}

int openProgressTarget(const std::string& target, const std::vector<std::string>& movies, std::string& error) {
  if (target == "-") return STDOUT_FILENO;
  error = progressTargetProblem(target, movies);
  if (!error.empty()) return -1;
  // O_NOCTTY keeps a terminal target from becoming the controlling terminal. Without O_NONBLOCK,
  // opening a FIFO waits here until a reader opens it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "the progress file " + target + " cannot be opened for writing: " + std::strerror(errno) + ".";
    return -1;
  }
  return fd;
}
