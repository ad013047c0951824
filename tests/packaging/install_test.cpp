// The tree `cmake --install` makes, used the way a user would: programs found on PATH, manual pages
// read with man, nothing pointing back into the build or the source tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/version/version.h"
#include "process.h"
#include "tests/support/temp_dir.h"
#include "wine_session.h"

namespace {

namespace fs = std::filesystem;
using AssocsetTest::ProcessResult;
using AssocsetTest::runProcess;

struct Program {
  std::string name;
  std::string question;  // "--version", or "-h" for a program that does not answer it yet
};

// The programs this build installs (packaging/programs.txt, less those whose target does not exist).
std::vector<Program> installedPrograms() {
  std::vector<Program> programs;
  std::ifstream in(OMNIRA_INSTALLED_PROGRAMS);
  for (Program p; in >> p.name >> p.question;) programs.push_back(p);
  return programs;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + " " + r.failure + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

class InstalledTree : public ::testing::Test {
protected:
  // Each test installs afresh: the tree is small, and no test sees what another changed.
  void SetUp() override {
    prefix_ = root_.path() / "usr";
    const ProcessResult installed =
        runProcess({OMNIRA_CMAKE, "--install", OMNIRA_BUILD_DIR, "--prefix", prefix_.string()});
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
    programs_ = installedPrograms();
    ASSERT_FALSE(programs_.empty()) << "no programs listed in " << OMNIRA_INSTALLED_PROGRAMS;
  }

  // Runs a program by name, found on a PATH that starts with the installed bin/.
  ProcessResult runFromPath(const std::vector<std::string>& argv) {
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((prefix_ / "bin").string() + ":" + oldPath).c_str(), 1);
    ProcessResult result = runProcess(argv);
    ::setenv("PATH", oldPath.c_str(), 1);
    return result;
  }

  testsupport::TempDir root_;
  fs::path prefix_;
  std::vector<Program> programs_;
};

TEST_F(InstalledTree, EveryProgramSaysWhoItIsFromPath) {
  for (const Program& p : programs_) {
    SCOPED_TRACE(p.name + " " + p.question);
    ASSERT_TRUE(fs::is_regular_file(prefix_ / "bin" / p.name));
    const ProcessResult r = runFromPath({p.name, p.question});
    if (p.question == "--version") {
      EXPECT_EQ(r.exitCode, 0) << describe(r);
      EXPECT_EQ(r.out, p.name + " " + std::string(omnira::kVersion) + "\n");
      EXPECT_EQ(r.err, "");
    } else {
      // The usage that the viewer relies on, until the program answers --version.
      EXPECT_EQ(r.exitCode, 1) << describe(r);
      EXPECT_NE(r.out.find("usage: "), std::string::npos) << describe(r);
    }
  }
}

TEST_F(InstalledTree, ProgramsThatAnswerVersionPrintTheirUsageForHelp) {
  for (const Program& p : programs_) {
    if (p.question != "--version") continue;
    SCOPED_TRACE(p.name);
    const ProcessResult r = runFromPath({p.name, "--help"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    // The usage line: "Usage: NAME …" first, or, for a program whose usage text other programs read
    // (Tagscope's begins with an empty line and its release), a "usage: " line further down.
    const bool usageFirst = r.out.rfind("Usage: " + p.name + " ", 0) == 0;
    const bool usageLine = r.out.find("\nusage: ") != std::string::npos;
    EXPECT_TRUE(usageFirst || usageLine) << describe(r);
    EXPECT_NE(r.out.find("--version"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// Tagscope loads its decoder module from beside bin/ only when a movie asks for it: the installed
// program must find it there (a movie made by the installed camsynth decodes), and a still needs none.
TEST_F(InstalledTree, TagscopeFindsItsDecoderModule) {
  bool tagscope = false, camsynth = false;
  for (const Program& p : programs_) {
    tagscope = tagscope || p.name == "Tagscope";
    camsynth = camsynth || p.name == "camsynth";
  }
  if (!tagscope || !camsynth) GTEST_SKIP() << "Tagscope or camsynth is not built";
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/omnira-tools/tagscope/first-picture.so"));
  const std::string movie = (root_.path() / "movie.mp4").string();
  const ProcessResult made = runFromPath({"camsynth", "--quiet", "--size", "128x64", "--duration", "1", movie});
  ASSERT_EQ(made.exitCode, 0) << describe(made);
  const ProcessResult report = runFromPath({"Tagscope", movie});
  EXPECT_EQ(report.exitCode, 0) << describe(report);
  EXPECT_NE(report.out.find("\"decodable\":true"), std::string::npos) << describe(report);
  EXPECT_NE(report.out.find("\"frameWidth\":128"), std::string::npos) << describe(report);
}

TEST_F(InstalledTree, EveryFileIsWhereTheSystemLooksForIt) {
  std::vector<fs::path> expected = {
      "lib/udev/rules.d/60-omnira-camera.rules",
      fs::path("share/doc") / OMNIRA_PACKAGE_NAME / "README.md",
      fs::path("share/doc") / OMNIRA_PACKAGE_NAME / "copyright",
      fs::path("share/doc") / OMNIRA_PACKAGE_NAME / "changelog.gz",
  };
  for (const Program& p : programs_) {
    expected.push_back("bin/" + p.name);
    expected.push_back("share/man/man1/" + p.name + ".1.gz");
  }
#ifdef OMNIRA_INSTALLS_ASSOCSET
  expected.push_back("share/omnira/windows/Assocset.exe");
  expected.push_back("share/man/man1/Assocset.1.gz");
#endif
  for (const fs::path& file : expected) EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;

  for (const Program& p : programs_) {
    const fs::perms perms = fs::status(prefix_ / "bin" / p.name).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << p.name;
  }
  EXPECT_EQ(readText(prefix_ / "lib/udev/rules.d/60-omnira-camera.rules"),
            readText(fs::path(OMNIRA_SOURCE_DIR) / "packaging/60-omnira-camera.rules"));
}

TEST_F(InstalledTree, ManualPagesRenderWithoutWarnings) {
  int pages = 0;
  ::setenv("MANWIDTH", "80", 1);
  for (const fs::directory_entry& page : fs::directory_iterator(prefix_ / "share/man/man1")) {
    SCOPED_TRACE(page.path().filename().string());
    ++pages;
    const ProcessResult r = runProcess({"man", "--warnings", "-l", page.path().string()});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    for (const char* section : {"SYNOPSIS", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(r.out.find(section), std::string::npos) << section;
  }
  EXPECT_GE(pages, static_cast<int>(programs_.size()));
}

// A path into the build or source tree would break once they are gone, and tells of a build
// machine. Debug information is left out of the search: it names the compiler's working
// directory by nature, and the Debian package strips it.
TEST_F(InstalledTree, NoInstalledFilePointsIntoTheBuildOrSourceTree) {
  const std::vector<std::string> trees = {fs::canonical(OMNIRA_BUILD_DIR).string(),
                                          fs::canonical(OMNIRA_SOURCE_DIR).string()};
  const fs::path scratch = root_.path() / "scratch";
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const fs::path& file = entry.path();
    SCOPED_TRACE(fs::relative(file, prefix_).string());
    std::string bytes = readText(file);
    if (bytes.rfind("\x7f" "ELF", 0) == 0) {
      const ProcessResult dynamic = runProcess({"readelf", "--dynamic", file.string()});
      ASSERT_EQ(dynamic.exitCode, 0) << describe(dynamic);
      EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << dynamic.out;
      EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << dynamic.out;
      const ProcessResult stripped = runProcess({"objcopy", "--strip-debug", file.string(), scratch.string()});
      ASSERT_EQ(stripped.exitCode, 0) << describe(stripped);
      bytes = readText(scratch);
    } else if (file.extension() == ".gz") {
      const ProcessResult unpacked = runProcess({"gzip", "-dc", file.string()});
      ASSERT_EQ(unpacked.exitCode, 0) << describe(unpacked);
      bytes = unpacked.out;
    }
    for (const std::string& tree : trees) EXPECT_EQ(bytes.find(tree), std::string::npos) << tree;
  }
  EXPECT_GT(files, 0);
}

#ifdef OMNIRA_INSTALLS_ASSOCSET
TEST_F(InstalledTree, WindowsHelperSaysWhoItIsUnderWine) {
  std::unique_ptr<AssocsetTest::WineSession> session;
  try {
    session = AssocsetTest::WineSession::start();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const ProcessResult r =
      session->wine({(prefix_ / "share/omnira/windows/Assocset.exe").string(), "--version"});
  EXPECT_EQ(r.exitCode, 0) << describe(r);
  EXPECT_EQ(r.out, "Assocset " + std::string(omnira::kVersion) + "\r\n");
}
#endif

}  // namespace
