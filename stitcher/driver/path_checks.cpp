#include "stitcher/driver/path_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "gltk/wchar.h"

namespace {

std::wstring wide(const char* text) { return GLTK::wchar::mbs2wcs(text); }

// Same device and inode: two names (links, "./", a symbolic link) of one file.
bool sameFile(const struct stat& a, const std::wstring& other) {
  if (other.empty()) return false;
  struct stat b{};
  if (::stat(GLTK::wchar::wcs2mbs(other).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::wstring sourceProblem(const std::wstring& source) {
  struct stat info{};
  if (::stat(GLTK::wchar::wcs2mbs(source).c_str(), &info) != 0) {
    return L"cannot open the source " + source + L" (" + wide(std::strerror(errno)) + L").\n";
  }
  if (S_ISDIR(info.st_mode)) return L"the source " + source + L" is a folder, not a movie.\n";
  if (!S_ISREG(info.st_mode)) return L"the source " + source + L" is not a regular file.\n";
  return {};
}

std::wstring outputProblem(const std::wstring& output, const std::wstring& source, const std::wstring& metaSource) {
  const std::string path = GLTK::wchar::wcs2mbs(output);
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (sameFile(info, source)) return L"the output " + output + L" is the source movie itself; name another output.\n";
    if (sameFile(info, metaSource)) {
      return L"the output " + output + L" is the -meta: file itself; name another output.\n";
    }
    if (S_ISDIR(info.st_mode)) return L"the output " + output + L" is a folder.\n";
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct stat folderInfo{};
  if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
    return L"the output folder " + GLTK::wchar::mbs2wcs(folder.string()) + L" does not exist.\n";
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return L"cannot write in the output folder " + GLTK::wchar::mbs2wcs(folder.string()) + L" (" +
           wide(std::strerror(errno)) + L").\n";
  }
  return {};
}
