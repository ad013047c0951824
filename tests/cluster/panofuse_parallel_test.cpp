// scripts/cluster/panofuse-parallel against two "hosts" on this machine: one sshd started by the test,
// listening on 127.0.0.2 and 127.0.0.3 (key only, its own configuration, host key and authorised key),
// whose forced command gives each address its own home and working folder, so that the two share no
// storage. Real Panofuse runs on camsynth movies; the movies travel by rsync both ways.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cluster/cluster_harness.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;
using testsupport::commandText;
using testsupport::runCommand;
using testsupport::shellQuoted;

const std::string kPanofuse = OMNIRA_BIN_DIR "/Panofuse";
const std::string kScript = OMNIRA_SOURCE_DIR "/scripts/cluster/panofuse-parallel";

// The row of the summary table that begins with `source` ("" when there is none).
std::string tableRow(const std::string& table, const std::string& source) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(source + " ", 0) == 0) return line;
  return "";
}

// Every file and folder under `folder`, relative, one a line, sorted.
std::string listing(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// sshd's privilege separation folder, made when the system has none (as the openssh-server service
// would at boot). It stays: tests of this file may run at the same time in other processes, and each
// one's sshd needs it for as long as it runs.
void makePrivilegeSeparationFolder() {
  std::error_code ignored;
  fs::create_directories("/run/sshd", ignored);
}

class PanofuseParallelTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd for the test hosts needs root";
    const std::string missing = missingPrograms({"sshd", "ssh", "ssh-keygen", "parallel", "rsync", "ffprobe"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/setup cluster)";

    makePrivilegeSeparationFolder();
    const fs::path ssh = dir_.path() / "ssh";
    for (const char* folder : {"ssh", "host2", "host3", "home", "tmp", "movies", "out"})
      fs::create_directories(dir_.path() / folder);
    ASSERT_EQ(runCommand("ssh-keygen -q -t ed25519 -N '' -f " + shellQuoted((ssh / "host_key").string()) +
                         " && ssh-keygen -q -t ed25519 -N '' -f " + shellQuoted((ssh / "client_key").string()))
                  .status,
              0);
    fs::copy_file(ssh / "client_key.pub", ssh / "authorized_keys");
    port_ = freePort("127.0.0.2");
    const std::string port = std::to_string(port_);

    // Each address is a host of its own: its home, working folder and temporary folder, and a log of
    // every command it was asked to run.
    writeText(ssh / "session",
              "#!/bin/bash\n"
              "case \"$SSH_CONNECTION\" in\n"
              "  *' 127.0.0.2 '*) host=" + shellQuoted((dir_.path() / "host2").string()) + " ;;\n"
              "  *' 127.0.0.3 '*) host=" + shellQuoted((dir_.path() / "host3").string()) + " ;;\n"
              "  *) exit 1 ;;\n"
              "esac\n"
              "export HOME=$host TMPDIR=$host/tmp\n"
              "mkdir -p \"$TMPDIR\" && cd \"$HOME\" || exit 1\n"
              "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> \"$host.commands\"\n"
              "exec /bin/bash -c \"$SSH_ORIGINAL_COMMAND\"\n",
              fs::perms::owner_all);
    writeText(ssh / "sshd_config",
              "ListenAddress 127.0.0.2:" + port + "\nListenAddress 127.0.0.3:" + port +
                  "\nHostKey " + (ssh / "host_key").string() + "\nPidFile " + (ssh / "sshd.pid").string() +
                  "\nAuthorizedKeysFile " + (ssh / "authorized_keys").string() +
                  "\nPubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\nX11Forwarding no\n"
                  "ForceCommand " + (ssh / "session").string() + "\n");
    writeText(ssh / "known_hosts", "[127.0.0.2]:" + port + ",[127.0.0.3]:" + port + " " +
                                       readText(ssh / "host_key.pub"));
    writeText(ssh / "config",
              "Host host2\n  HostName 127.0.0.2\nHost host3\n  HostName 127.0.0.3\nHost *\n  Port " + port +
                  "\n  User root\n  IdentityFile " + (ssh / "client_key").string() +
                  "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking yes\n  UserKnownHostsFile " +
                  (ssh / "known_hosts").string() + "\n  ConnectTimeout 10\n");
    sshConfig_ = (ssh / "config").string();
    writeText(dir_.path() / "hosts", "1/ssh -F " + sshConfig_ + " host2\n1/ssh -F " + sshConfig_ + " host3\n");

    sshd_ = std::make_unique<Daemon>(
        std::vector<std::string>{commandText("command -v sshd"), "-D", "-e", "-f", (ssh / "sshd_config").string()},
        ssh / "sshd.log");
    for (const char* host : {"host2", "host3"}) {
      ASSERT_TRUE(waitUntil(
          [&] { return runCommand("ssh -F " + shellQuoted(sshConfig_) + " " + host + " true 2>/dev/null").status == 0; },
          std::chrono::seconds(15)))
          << host << " does not answer; sshd said:\n" << readText(ssh / "sshd.log");
    }
  }

  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // The script with the test's hosts, output folder and programs; standard error into `errors`.
  testsupport::CommandResult parallel(const std::string& arguments, const std::string& errors) {
    return runCommand("cd " + shellQuoted(dir_.path().string()) + " && HOME=" + shellQuoted(path("home").string()) +
                      " TMPDIR=" + shellQuoted(path("tmp").string()) + " " + shellQuoted(kScript) +
                      " --sshloginfile hosts -outdir:out --panofuse " + shellQuoted(kPanofuse) +
                      " --remote-panofuse " + shellQuoted(kPanofuse) + " " + arguments + " 2>" +
                      shellQuoted(path(errors).string()));
  }

  std::string hostCommands(const char* host) const { return readText(path(std::string(host) + ".commands")); }

  testsupport::TempDir dir_;
  std::unique_ptr<Daemon> sshd_;
  std::string sshConfig_;
  uint16_t port_ = 0;
};

TEST_F(PanofuseParallelTest, MoviesSpreadOverTwoHostsComeBackWholeAndARerunSendsNothing) {
  // Six movies (one with a space in its name, one named in lower case) and one that is no movie.
  const std::vector<std::pair<std::string, std::string>> movies = {
      {"movies/R0010001.MOV", "out/R0010001.MP4"}, {"movies/R0010002.MOV", "out/R0010002.MP4"},
      {"movies/R0010003.MOV", "out/R0010003.MP4"}, {"movies/R0010004.MOV", "out/R0010004.MP4"},
      {"movies/with space.MOV", "out/with space.MP4"}, {"movies/lower.mov", "out/lower.mp4"}};
  std::string sources;
  for (const auto& [source, output] : movies) {
    ASSERT_EQ(makeMovie(path(source)), "");
    sources += shellQuoted(source) + " ";
  }
  writeText(path("movies/broken.MOV"), "not a movie\n");

  FinalNameWatch watch(path("out"), "4");  // .MP4 and .mp4
  const testsupport::CommandResult first = parallel("-static " + sources + "movies/broken.MOV", "first.err");
  const std::string inPlace = watch.stop();
  const std::string errors = readText(path("first.err"));
  EXPECT_EQ(first.status, 13) << first.output << errors;

  // Every movie came back whole; the broken one failed alone and left nothing.
  std::vector<std::string> hostsUsed;
  for (const auto& [source, output] : movies) {
    EXPECT_EQ(decodedFrames(path(output)), kMovieFrames) << output;
    EXPECT_TRUE(sphericallyMarked(path(output))) << output;
    const std::string row = tableRow(first.output, source);
    EXPECT_NE(row.find(" done "), std::string::npos) << first.output;
    EXPECT_NE(row.find(std::to_string(fs::file_size(path(output)))), std::string::npos) << row;
    hostsUsed.push_back(row.substr(row.find_last_of(' ') + 1));
  }
  EXPECT_NE(tableRow(first.output, "movies/broken.MOV").find("failed (status 1)"), std::string::npos)
      << first.output;
  EXPECT_NE(errors.find("movies/broken.MOV"), std::string::npos) << errors;
  EXPECT_NE(first.output.find("7 sources: 6 stitched, 0 already done, 1 failed"), std::string::npos)
      << first.output;
  EXPECT_EQ(std::count(hostsUsed.begin(), hostsUsed.end(), "host2") + std::count(hostsUsed.begin(), hostsUsed.end(), "host3"), 6);
  EXPECT_NE(std::count(hostsUsed.begin(), hostsUsed.end(), "host2"), 0) << first.output;
  EXPECT_NE(std::count(hostsUsed.begin(), hostsUsed.end(), "host3"), 0) << first.output;

  // Nothing but the finished movies in the output folder, each of them renamed into place whole, and
  // nothing left in the hosts' working folders.
  EXPECT_EQ(listing(path("out")),
            "R0010001.MP4\nR0010002.MP4\nR0010003.MP4\nR0010004.MP4\nlower.mp4\nwith space.MP4\n");
  EXPECT_EQ(inPlace, "") << "written under their final names instead of renamed to them";
  EXPECT_GE(watch.renamedIn(), 6);
  for (const char* host : {"host2", "host3"}) EXPECT_EQ(listing(path(host) / ".parallel/tmp"), "") << host;

  // Again with the six: everything is there, so no host is even asked.
  const std::string before = hostCommands("host2") + hostCommands("host3");
  const testsupport::CommandResult second = parallel("-static " + sources, "second.err");
  EXPECT_EQ(second.status, 0) << second.output << readText(path("second.err"));
  for (const auto& [source, output] : movies)
    EXPECT_NE(tableRow(second.output, source).find(" skipped "), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("6 sources: 0 stitched, 6 already done, 0 failed"), std::string::npos)
      << second.output;
  EXPECT_EQ(hostCommands("host2") + hostCommands("host3"), before);
}

TEST_F(PanofuseParallelTest, OnSharedStorageTheHostsReadAndWriteInPlace) {
  // The hosts see this machine's folders; nothing is sent, and the sources may come as a list.
  for (const char* name : {"movies/A.MOV", "movies/B.MOV"}) ASSERT_EQ(makeMovie(path(name)), "");
  // The list comes on standard input, its lines ended as on Windows.
  writeText(path("list"), "movies/A.MOV\r\nmovies/B.MOV\r\n");
  const testsupport::CommandResult run = parallel("--shared -list:- < list", "shared.err");
  EXPECT_EQ(run.status, 0) << run.output << readText(path("shared.err"));
  for (const char* output : {"out/A.MP4", "out/B.MP4"}) {
    EXPECT_EQ(decodedFrames(path(output)), kMovieFrames) << output;
    EXPECT_TRUE(sphericallyMarked(path(output))) << output;
  }
  EXPECT_EQ(listing(path("out")), "A.MP4\nB.MP4\n");
  EXPECT_NE(run.output.find("2 sources: 2 stitched, 0 already done, 0 failed"), std::string::npos) << run.output;
  const std::string commands = hostCommands("host2") + hostCommands("host3");
  EXPECT_EQ(commands.find("rsync"), std::string::npos) << commands;
}

TEST_F(PanofuseParallelTest, ThisMachineWorksBesideAHostWithoutCopies) {
  // ":" is this machine for GNU parallel: it stitches the sources where they are, host2 gets copies.
  for (const char* name : {"movies/A.MOV", "movies/B.MOV"}) ASSERT_EQ(makeMovie(path(name)), "");
  const auto sourceBytes = fs::file_size(path("movies/A.MOV"));
  writeText(path("hosts"), "1/:\n1/ssh -F " + sshConfig_ + " host2\n");
  const testsupport::CommandResult run = parallel("movies/A.MOV movies/B.MOV", "mixed.err");
  EXPECT_EQ(run.status, 0) << run.output << readText(path("mixed.err"));
  for (const char* output : {"out/A.MP4", "out/B.MP4"}) EXPECT_EQ(decodedFrames(path(output)), kMovieFrames) << output;
  std::string hosts;
  for (const char* source : {"movies/A.MOV", "movies/B.MOV"}) {
    const std::string row = tableRow(run.output, source);
    hosts += row.substr(row.find_last_of(' ') + 1) + " ";
  }
  EXPECT_TRUE(hosts == ": host2 " || hosts == "host2 : ") << run.output;
  EXPECT_EQ(fs::file_size(path("movies/A.MOV")), sourceBytes);
  EXPECT_EQ(listing(path("movies")), "A.MOV\nB.MOV\n");
}

TEST_F(PanofuseParallelTest, AnotherFileUnderAnOutputsNameIsReplacedOnlyWithY) {
  ASSERT_EQ(makeMovie(path("movies/R0010001.MOV")), "");
  writeText(path("out/R0010001.MP4"), "the user's own file\n");
  const std::string before = hostCommands("host2") + hostCommands("host3");
  const testsupport::CommandResult kept = parallel("movies/R0010001.MOV", "kept.err");
  EXPECT_EQ(kept.status, 13) << kept.output << readText(path("kept.err"));
  EXPECT_NE(tableRow(kept.output, "movies/R0010001.MOV").find("refused"), std::string::npos) << kept.output;
  EXPECT_EQ(readText(path("out/R0010001.MP4")), "the user's own file\n");
  EXPECT_EQ(hostCommands("host2") + hostCommands("host3"), before) << "the movie was sent all the same";

  const testsupport::CommandResult replaced = parallel("-y movies/R0010001.MOV", "replaced.err");
  EXPECT_EQ(replaced.status, 0) << replaced.output << readText(path("replaced.err"));
  EXPECT_EQ(decodedFrames(path("out/R0010001.MP4")), kMovieFrames);
}

// Refusals come before anything is listed, sent or started.
TEST(PanofuseParallelArguments, RefusesToStartWithoutHostsOutputFolderOrSources) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  const std::string missing = missingPrograms({"parallel"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/setup cluster)";
  testsupport::TempDir dir;
  for (const Case& c : {Case{"-outdir:out movies/x.MOV", "no hosts"}, Case{"-S host2 movies/x.MOV", "no output folder"},
                        Case{"-S host2 -outdir:out", "no sources"},
                        Case{"-S host2 -outdir:out -list:list movies/x.MOV", "not both"},
                        Case{"-S host2 -outdir:out -pending movies/x.MOV", "is the script's to give"},
                        Case{"-S host2 -outdir:out --jobs 0 movies/x.MOV", "--jobs takes"},
                        Case{"-S host2 -outdir:out -jobs:2 movies/x.MOV", "Panofuse's batch on one machine"},
                        Case{"-S host2 -outdir:out -progress:p.json movies/x.MOV", "cannot be gathered"},
                        Case{"-S host2 -outdir:out --frobnicate movies/x.MOV", "unknown option"},
                        // Panofuse's own refusal of the batch, passed on.
                        Case{"-S host2 -outdir:out a/x.MOV b/x.MOV", "would both be stitched to out/x.MP4"}}) {
    const testsupport::CommandResult run =
        runCommand("cd " + shellQuoted(dir.path().string()) + " && PANOFUSE=" + shellQuoted(kPanofuse) + " " +
                   shellQuoted(kScript) + " " + c.arguments + " 2>&1");
    EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
  EXPECT_EQ(listing(dir.path()), "");
}

}  // namespace
