/*
 * Judges an output path by looking at the file system and answers with a decision that carries
 * either a refusal text or the resolved path. Symbolic links are followed first, so the later
 * checks concern the file that would really be replaced. What exists there is tested next, from
 * the run's own inputs through the kind of file to permission to replace it; the folder is checked
 * last.
 */
#include "gltk/output_target.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace GLTK {

namespace {

// Same device and inode: two names (links, "./", a symbolic link) of one file.
bool sameFile(const struct stat& a, const std::string& other) {
  if (other.empty()) return false;
  struct stat b {};
  // stat follows links, so a linked name matches its file; an input that cannot be looked up
  // matches nothing.
  if (::stat(other.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a file that is not a regular file is, in words; empty for a regular file.
std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string throughLinks(const std::string& path) {
  std::string p = path;
  // The limit ends a loop of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // is treated as unusable.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return p;
    target.resize(static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    // A relative target counts from the link's own folder: out/latest pointing to run1.json
    // becomes out/run1.json.
    p = target[0] == '/' || slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
  }
  return p;
}

OutputDecision decideOutput(const std::string& path, const OutputRules& rules) {
  OutputDecision decision;
  decision.path = throughLinks(path);
  const std::string named = "the " + rules.what + " " + path;

  struct stat info {};
  if (::stat(decision.path.c_str(), &info) == 0) {
    decision.exists = true;
    // Comes before the replacement rules, so even replaceAnyFile cannot let a run overwrite its
    // input.
    for (const OutputRules::Input& input : rules.inputs) {
      if (sameFile(info, input.path)) {
        decision.refusal = named + " is " + input.name + " itself; name another " + rules.what + ".";
        return decision;
      }
    }
    if (S_ISDIR(info.st_mode)) {
      // The words the programs always used for this one.
      decision.refusal = named + " is a folder.";
      return decision;
    }
    // Returns before the folder checks, since a stream needs no temporary file beside it.
    if (S_ISCHR(info.st_mode) && rules.streamIntoCharacterDevice) {
      decision.stream = true;
      return decision;
    }
    if (const std::string kind = kindOf(info.st_mode); !kind.empty()) {
      decision.refusal = named + " is " + kind + ", not a file: it is never replaced or written to.";
      return decision;
    }
    // The callback runs only for a regular file, so it can open the path without blocking on a
    // FIFO.
    if (!rules.replaceAnyFile && !(rules.writtenByThisProgram && rules.writtenByThisProgram(decision.path))) {
      decision.refusal = named + " already exists and was not written by this program; it is not replaced" +
                         (rules.replaceHint.empty() ? std::string(".") : " (" + rules.replaceHint + ").");
      return decision;
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    decision.refusal = named + " cannot be looked at (" + std::strerror(errno) + ").";
    return decision;
  }

  std::filesystem::path folder = std::filesystem::path(decision.path).parent_path();
  // A bare name such as out.json has no parent part.
  if (folder.empty()) folder = ".";
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
    decision.refusal = "the " + rules.what + " folder " + folder.string() + " does not exist.";
    return decision;
  }
  // The output is written under another name in this folder first, then renamed.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    decision.refusal = "cannot write in the " + rules.what + " folder " + folder.string() + " (" +
                       std::strerror(errno) + ").";
    return decision;
  }
  return decision;
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so only ESRCH counts as gone. Ids of 0 or below would address process groups.
bool processIsGone(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace GLTK
