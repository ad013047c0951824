// Every refusal of a command line the programs can tell at once: the documented exit status, the reason
// on standard error, within two seconds, and no file written or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "camera/plugin/addonist_exit.h"
#include "camera/firmware/firmlift_exit.h"
#include "probe/tagscope_exit.h"
#include "stitcher/engine/exit_status.h"
#include "tests/support/command.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// The build must define OMNIRA_BIN_DIR as a string literal. The value goes into the shell line
// unquoted, so the path has to be free of blanks and shell characters.
const std::string kBin = OMNIRA_BIN_DIR;

struct Refusal {
  const char* program;
  // Also part of the test's name, so two rows for one program need different arguments.
  const char* arguments;  // shell words, run in a folder holding clip.mov, pipe.mov (a FIFO) and old.txt
  int status;
  // Searched for as a substring: a row ending in ".\n" pins the end of the message too, while a
  // shorter one leaves open what follows, such as "needs a width from 64 to 16384".
  const char* reason;  // on standard error
  // GoogleTest finds this by argument-dependent lookup and shows the command line on failure;
  // without it the row would be printed as raw bytes.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.program << ' ' << r.arguments; }
};

// Several values sit just past a limit: 4294967296 is one more than the largest 32-bit handle, and
// 99999 is above the highest port, 65535. 1e309 exceeds the range of a double, so it checks number
// parsing as "inf" and "nan" do.
const Refusal kRefusals[] = {
    {"Panofuse", "-vb:nan clip.mov out.mp4", kExitUsage, "option -vb: needs a whole number from 1000 to 4000000000, not \"nan\".\n"},
    {"Panofuse", "-vb:1 clip.mov out.mp4", kExitUsage, "option -vb: needs a whole number from 1000 to 4000000000, not \"1\".\n"},
    {"Panofuse", "-ab:1 clip.mov out.mp4", kExitUsage, "option -ab: needs a whole number from 8000 to 512000, not \"1\".\n"},
    {"Panofuse", "-ab:inf clip.mov out.mp4", kExitUsage, "option -ab: needs a whole number from 8000 to 512000, not \"inf\".\n"},
    {"Panofuse", "-ki:-1 clip.mov out.mp4", kExitUsage, "option -ki: needs a whole number from 0 to 100000, not \"-1\".\n"},
    {"Panofuse", "-ki:1e309 clip.mov out.mp4", kExitUsage, "option -ki: needs a whole number from 0 to 100000, not \"1e309\".\n"},
    {"Panofuse", "-vw:-3840 clip.mov out.mp4", kExitUsage, "option -vw: needs a width from 64 to 16384"},
    {"Panofuse", "-vw:inf clip.mov out.mp4", kExitUsage, "option -vw: needs a width from 64 to 16384"},
    {"Panofuse", "-af:nan clip.mov out.mp4", kExitUsage, "option -af: needs a whole number from -100 to 0, not \"nan\".\n"},
    {"Panofuse", "-af:1e309 clip.mov out.mp4", kExitUsage, "option -af: needs a whole number from -100 to 0, not \"1e309\".\n"},
    {"Panofuse", "-thumb:16384x8192,127.0.0.1:9000 clip.mov out.mp4", kExitUsage,
     "option -thumb: a preview of 16384x8192 is too large (sides 1 to 4096).\n"},
    {"Panofuse", "-thumb:640x320,127.0.0.1:99999 clip.mov out.mp4", kExitUsage, "option -thumb: needs WIDTHxHEIGHT"},
    {"Panofuse", "-thumb:big clip.mov out.mp4", kExitUsage, "option -thumb: needs WIDTHxHEIGHT"},
    {"Panofuse", "-accFilter:of clip.mov out.mp4", kExitUsage, "option -accFilter: needs OFF or ON, not \"of\".\n"},
    {"Panofuse", "-threads:-1 clip.mov out.mp4", kExitUsage, "option -threads: needs a number from 0 to 64"},
    {"Panofuse", "-ts:1e309 clip.mov out.mp4", kExitUsage, "option -ts: needs a number, not \"1e309\".\n"},
    {"Panofuse", "-meta:pipe.mov clip.mov out.mp4", kExitUsage, "the metadata source pipe.mov is not a regular file.\n"},
    {"Panofuse", "pipe.mov out.mp4", kExitUsage, "the source pipe.mov is not a regular file.\n"},
    {"Tagscope", "pipe.mov", kTagscopeFailed, "pipe.mov is not a regular file (a FIFO, a device or a socket): not read.\n"},
    {"Tagscope", "--json -rdtd:out.json clip.mov pipe.mov", kTagscopeRefused, "-rdtd:, -rdtb: and -rdtc: take one file.\n"},
    {"Tagscope", "--json -dump clip.mov", kTagscopeRefused, "-dump cannot be combined with --json.\n"},
    {"Tagscope", "--json", kTagscopeRefused, "--json needs at least one file.\n"},
    {"Addonist", "old.txt SETADB 7", camera::kAddonistRefused, "SETADB: the setting must be 0 (off) or 1 (on), not \"7\""},
    {"Addonist", "old.txt SETORDERS 1 2 3 4 5", camera::kAddonistRefused, "SETORDERS: the camera has three plug-in slots, not 5"},
    {"Addonist", "old.txt GETINFO abc", camera::kAddonistRefused,
     "GETINFO: the plug-in handle must be a number from 0 to 4294967295, not \"abc\""},
    {"Addonist", "old.txt UNINSTALL 4294967296", camera::kAddonistRefused,
     "UNINSTALL: the plug-in handle must be a number from 0 to 4294967295, not \"4294967296\""},
    {"Addonist", "old.txt FROB", camera::kAddonistRefused, "unknown command or wrong arguments: FROB"},
    {"Firmlift", "UPDATE", camera::kFirmliftRefused, "UPDATE needs the firmware file"},
    {"Firmlift", "FROB", camera::kFirmliftRefused, "not a command: FROB"},
};

// Name, size and modification time of every entry of a folder.
std::map<std::string, std::string> listing(const fs::path& folder) {
  // Sorted by name, so two listings compare equal whatever order the directory iterator yields.
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(folder)) {
    // lstat describes a link itself rather than its target, and it does not open the entry, so the
    // FIFO cannot block it.
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    // The nanoseconds reveal a rewrite of equal length within the same second. Access time is left
    // out, so a program may read a file without failing the test.
    entries[e.path().filename().string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// A file that is missing or empty gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, AtOnceWithItsStatusAndReasonAndNothingWritten) {
  const Refusal& r = GetParam();
  testsupport::TempDir dir;
  dir.write("clip.mov", testsupport::Bytes(4096, 0x20));
  dir.write("old.txt", {'o', 'l', 'd', '\n'});
  // Nothing ever writes to this FIFO, so a program that opened it for reading in the usual
  // blocking way would hang instead of refusing.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.mov").c_str(), 0600), 0);
  // The captured streams go to a sibling folder, because inside the listed folder they would
  // themselves count as new files.
  const fs::path results = dir.path().parent_path() / (dir.path().filename().string() + ".streams");
  fs::create_directory(results);
  const auto before = listing(dir.path());

  const auto start = std::chrono::steady_clock::now();
  // Input from /dev/null ends at once, so no program can wait for typing. A hung one is stopped
  // after 20 seconds, and timeout then exits with 124, which shows up as a wrong status.
  const auto run = testsupport::runCommand(
      "cd " + testsupport::shellQuoted(dir.path().string()) + " && timeout 20 " + kBin + "/" + r.program + " " +
      r.arguments + " < /dev/null > " + testsupport::shellQuoted((results / "out").string()) + " 2> " +
      testsupport::shellQuoted((results / "err").string()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string err = slurp(results / "err");
  // Being outside the temporary folder, the results need their own removal, after err is read.
  fs::remove_all(results);

  EXPECT_EQ(run.status, r.status) << err;
  EXPECT_NE(err.find(r.reason), std::string::npos) << err;
  EXPECT_LT(seconds, 2.0);
  // A created, deleted or altered entry makes the maps differ.
  EXPECT_EQ(listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Programs, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores, so the arguments pass through paramName while the
                           // program name is used as it stands.
                           return std::string(p.param.program) + "_" + testsupport::paramName(p.param.arguments);
                         });

}  // namespace
