#include "stitcher/driver/path_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "gltk/wchar.h"
#include "mp4/container.h"
#include "stitcher/engine/own_movie.h"

namespace {

std::wstring wide(const char* text) { return GLTK::wchar::mbs2wcs(text); }

}  // namespace

std::wstring sourceProblem(const std::wstring& source) {
  struct stat info{};
  if (::stat(GLTK::wchar::wcs2mbs(source).c_str(), &info) != 0) {
    return L"cannot open the source " + source + L" (" + wide(std::strerror(errno)) + L").\n";
  }
  if (S_ISDIR(info.st_mode)) return L"the source " + source + L" is a folder, not a movie.\n";
  if (!S_ISREG(info.st_mode)) return L"the source " + source + L" is not a regular file.\n";
  if (info.st_size == 0) return L"the source " + source + L" is empty (0 bytes), not a movie.\n";
  // A movie file (its first box is one a movie begins with) that lacks its movie box was cut off
  // before the camera finished it, or copied in part.
  MP4::Container container;
  if (container.attach(source, uint64_t{1} << 30) && container.movie() == nullptr && container.root() != nullptr &&
      !container.root()->children().empty()) {
    const MP4::BOX& first = *container.root()->children().front();
    if (first.is(MP4::fourcc("ftyp")) || first.is(MP4::fourcc("mdat")) || first.is(MP4::fourcc("wide"))) {
      return L"the source " + source + L" has no movie box (moov): the recording was cut off before its end or "
             L"copied only in part.\n";
    }
  }
  return {};
}

GLTK::OutputDecision checkOutput(const std::wstring& output, const std::wstring& source,
                                 const std::wstring& metaSource, bool replaceAnyFile) {
  GLTK::OutputRules rules;
  rules.replaceAnyFile = replaceAnyFile;
  // An earlier output of this program is what a new run of the same command replaces.
  rules.writtenByThisProgram = isPanofuseMovie;
  rules.replaceHint = "give -y to replace it";
  rules.inputs.push_back({GLTK::wchar::wcs2mbs(source), "the source movie"});
  if (!metaSource.empty()) rules.inputs.push_back({GLTK::wchar::wcs2mbs(metaSource), "the -meta: file"});
  return GLTK::decideOutput(GLTK::wchar::wcs2mbs(output), rules);
}

std::wstring outputProblem(const std::wstring& output, const std::wstring& source, const std::wstring& metaSource,
                           bool replaceAnyFile) {
  const GLTK::OutputDecision decision = checkOutput(output, source, metaSource, replaceAnyFile);
  return decision.allowed() ? std::wstring() : GLTK::wchar::mbs2wcs(decision.refusal) + L"\n";
}
