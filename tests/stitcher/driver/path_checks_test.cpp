// The source and output checks made before any work: a movie that cannot be read or written is refused
// at once with its reason, and the output is never the source or the metadata file, however named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gltk/wchar.h"
#include "stitcher/driver/path_checks.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Fills a fresh temporary folder with sample files for each test and compares the exact text that
// sourceProblem and outputProblem return for paths in it. An empty text means the path is
// accepted; otherwise the whole sentence must match, with its final newline. Paths go in as wide
// strings and the answers come back as multibyte text, through the two converters that start here.
std::wstring w(const fs::path& path) { return GLTK::wchar::mbs2wcs(path.string()); }
std::string narrow(const std::wstring& text) { return GLTK::wchar::wcs2mbs(text); }

class PathChecks : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "clip.mov") << "movie";
    std::ofstream(dir_.path() / "meta.mov") << "metadata";
    fs::create_directories(dir_.path() / "folder.mov");
    // The hard link shares the movie's inode and the symlink leads to it. Neither name matches
    // clip.mov as text, so comparing path strings would miss that both are the source.
    fs::create_hard_link(dir_.path() / "clip.mov", dir_.path() / "link.mov");
    fs::create_symlink(dir_.path() / "clip.mov", dir_.path() / "symlink.mp4");
    // Opening the stream and dropping it at once leaves a file of 0 bytes.
    std::ofstream(dir_.path() / "empty.mov");
    // A recording cut off before the camera wrote its movie box: ftyp, then media data to the end.
    std::ofstream cut(dir_.path() / "cut.mov", std::ios::binary);
    const char ftyp[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0};
    // A box size of 0 means that the box runs to the end of the file, so no moov can follow it.
    const char mdat[] = {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3, 4, 5, 6, 7, 8};
    // Both arrays are 16 bytes, zeros included, which is why they are written by size and not as
    // text. The stream closes when SetUp returns, so the file is complete before a test body runs.
    cut.write(ftyp, sizeof ftyp);
    cut.write(mdat, sizeof mdat);
  }
  testsupport::TempDir dir_;
};

TEST_F(PathChecks, Sources) {
  const fs::path d = dir_.path();
  const std::pair<fs::path, std::string> cases[] = {
      {d / "clip.mov", ""},
      {d / "missing.mov", "cannot open the source " + (d / "missing.mov").string() + " (No such file or directory).\n"},
      {d / "folder.mov", "the source " + (d / "folder.mov").string() + " is a folder, not a movie.\n"},
      {"/dev/zero", "the source /dev/zero is not a regular file.\n"},
      {d / "empty.mov", "the source " + (d / "empty.mov").string() + " is empty (0 bytes), not a movie.\n"},
      {d / "cut.mov", "the source " + (d / "cut.mov").string() +
                          " has no movie box (moov): the recording was cut off before its end or copied only in "
                          "part.\n"},
  };
  for (const auto& [source, message] : cases) EXPECT_EQ(narrow(sourceProblem(w(source))), message) << source;
}

TEST_F(PathChecks, Outputs) {
  const fs::path d = dir_.path();
  const std::wstring source = w(d / "clip.mov"), meta = w(d / "meta.mov");
  struct Case {
    fs::path output;
    std::wstring metaSource;
    std::string message;
  };
  // The message repeats the path as it was given: a "." stays in it and a link is not replaced by
  // its target.
  const auto isSource = [](const fs::path& p) {
    return "the output " + p.string() + " is the source movie itself; name another output.\n";
  };
  // In the last row the parent of the output is a regular file, and it is reported like a folder
  // that does not exist.
  const Case cases[] = {
      {d / "out.mp4", L"", ""},
      {d / "out.mp4", meta, ""},
      {d / "clip.mov", L"", isSource(d / "clip.mov")},
      {d / "." / "clip.mov", L"", isSource(d / "." / "clip.mov")},
      {d / "link.mov", L"", isSource(d / "link.mov")},
      {d / "symlink.mp4", L"", isSource(d / "symlink.mp4")},
      {d / "meta.mov", meta,
       "the output " + (d / "meta.mov").string() + " is the -meta: file itself; name another output.\n"},
      {d / "folder.mov", L"", "the output " + (d / "folder.mov").string() + " is a folder.\n"},
      {d / "no" / "such" / "o.mp4", L"", "the output folder " + (d / "no" / "such").string() + " does not exist.\n"},
      {d / "clip.mov" / "o.mp4", L"", "the output folder " + (d / "clip.mov").string() + " does not exist.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrow(outputProblem(w(c.output), source, c.metaSource)), c.message) << c.output;
  }
}

TEST_F(PathChecks, ReadOnlyOutputFolder) {
  // Permission bits do not hold the superuser back, so the refusal expected below would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes in any folder";
  const fs::path locked = dir_.path() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  EXPECT_EQ(narrow(outputProblem(w(locked / "o.mp4"), w(dir_.path() / "clip.mov"), L"")),
            "cannot write in the output folder " + locked.string() + " (Permission denied).\n");
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
