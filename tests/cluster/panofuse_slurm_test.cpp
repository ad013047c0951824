// scripts/cluster/panofuse-slurm on a one-node Slurm cluster the test starts from Debian's packages:
// munged (its own key and socket), slurmctld and slurmd, all configured in a temporary folder and
// reached on 127.0.0.1. The shared storage is this machine's disk. Real Panofuse runs on camsynth movies.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// Runs the shell script against live Slurm daemons and judges it by its exit status, its printed
// text and the files it leaves. The fixture brings up munged, then the controller and the node,
// and only hands over to a test once the node is idle. Each Slurm command a test gives carries the
// temporary SLURM_CONF in front, so it talks to this cluster and not to one configured on the
// machine. The long test is one story whose steps build on the outputs and run folders left by the
// steps before. The argument test needs no cluster, only sbatch installed.
const std::string kPanofuse = OMNIRA_BIN_DIR "/Panofuse";
const std::string kScript = OMNIRA_SOURCE_DIR "/scripts/cluster/panofuse-slurm";

// The summary row of `source` (rows are "TASK  SOURCE  RESULT ..."; "" when there is none).
std::string tableRow(const std::string& table, const std::string& source) {
  std::istringstream lines(table);
  // The two spaces on both sides make the source match as a whole column: "/m/a.MOV" is not found
  // inside "/x/m/a.MOV". The first matching row wins.
  for (std::string line; std::getline(lines, line);)
    if (line.find("  " + source + "  ") != std::string::npos) return line;
  return "";
}

// The run folders under `out`, sorted by path because directory iteration has no fixed order. The
// existence check comes first since directory_iterator throws on a folder that is not there;
// without one the result is empty.
std::vector<fs::path> runFolders(const fs::path& out) {
  std::vector<fs::path> folders;
  if (fs::exists(out / ".panofuse-slurm"))
    for (const auto& entry : fs::directory_iterator(out / ".panofuse-slurm")) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  return folders;
}

class PanofuseSlurmTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here returns from SetUp and the test body is not run, but TearDown still is, so
    // TearDown must cope with members that were never set.
    if (::geteuid() != 0) GTEST_SKIP() << "the test's Slurm daemons run as root";
    const std::string missing =
        missingPrograms({"munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scancel", "ffprobe"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/setup cluster)";

    for (const char* folder : {"state", "spool", "movies", "out"}) fs::create_directories(path(folder));
    ASSERT_EQ(runCommand("head -c 1024 /dev/urandom > " + shellQuoted(path("munge.key").string())).status, 0);
    // By default fs::permissions replaces the whole mode, so the key ends up as 0600 whatever the
    // umask gave it. munged objects to a key that others can read.
    fs::permissions(path("munge.key"), fs::perms::owner_read | fs::perms::owner_write);
    munged_ = std::make_unique<Daemon>(
        std::vector<std::string>{"munged", "--foreground", "--force", "--key-file=" + path("munge.key").string(),
                                 "--socket=" + path("munge.socket").string(),
                                 "--pid-file=" + path("munged.pid").string(),
                                 "--seed-file=" + path("munged.seed").string(),
                                 "--log-file=" + path("munged.log").string()},
        path("munged.out"));
    // The socket file is the sign that munged is ready. Both Slurm daemons authenticate through
    // it, so they are started only after this wait.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(path("munge.socket")); }, std::chrono::seconds(10)))
        << readText(path("munged.out"));

    // slurmctld checks that it runs on the host named in SlurmctldHost, so the real short host
    // name goes into the configuration; the address beside it keeps the traffic on the loopback.
    const std::string host = commandText("hostname -s");
    const uint16_t controllerPort = freePort("127.0.0.1");
    // Nothing holds the first port yet, so the second request may return the same number; it is
    // repeated until the two differ.
    uint16_t nodePort = freePort("127.0.0.1");
    while (nodePort == controllerPort) nodePort = freePort("127.0.0.1");
    // hardware_concurrency() may return 0 when the count is unknown, and the node needs at least
    // one CPU to run a task.
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const std::string p = dir_.path().string();
    // The plugins chosen here do without cgroups and without an accounting database, so the
    // daemons need nothing beyond this folder and munged. ReturnToService=2 lets a node that was
    // marked down come back by itself once it registers with a valid configuration.
    writeText(path("slurm.conf"),
              "ClusterName=omniratest\n"
              "SlurmctldHost=" + host + "(127.0.0.1)\n"
              "SlurmctldPort=" + std::to_string(controllerPort) + "\n"
              "SlurmdPort=" + std::to_string(nodePort) + "\n"
              "SlurmUser=root\nSlurmdUser=root\n"
              "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" + p + "/munge.socket\n"
              "StateSaveLocation=" + p + "/state\nSlurmdSpoolDir=" + p + "/spool\n"
              "SlurmctldPidFile=" + p + "/slurmctld.pid\nSlurmdPidFile=" + p + "/slurmd.pid\n"
              "SlurmctldLogFile=" + p + "/slurmctld.log\nSlurmdLogFile=" + p + "/slurmd.log\n"
              "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\n"
              "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
              "JobCompType=jobcomp/none\nReturnToService=2\n"
              "NodeName=node1 NodeAddr=127.0.0.1 NodeHostname=" + host + " CPUs=" + std::to_string(cpus) +
                  " RealMemory=1000 State=UNKNOWN\n"
              "PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP\n");
    environment_ = "SLURM_CONF=" + shellQuoted(path("slurm.conf").string()) + " ";
    // Unlike environment_, which is pasted in front of shell commands, this goes to the daemons as
    // a list element, so the path must not carry shell quotes.
    const std::string conf = "SLURM_CONF=" + path("slurm.conf").string();
    // -D keeps the daemon in the foreground as a child of the test, and -c makes it start without
    // any saved state.
    controller_ = std::make_unique<Daemon>(
        std::vector<std::string>{"slurmctld", "-D", "-c", "-f", path("slurm.conf").string()}, path("slurmctld.out"),
        std::vector<std::string>{conf});
    // -N tells slurmd which NodeName line of the configuration it is, as that name differs from
    // the host name.
    node_ = std::make_unique<Daemon>(
        std::vector<std::string>{"slurmd", "-D", "-N", "node1", "-f", path("slurm.conf").string()}, path("slurmd.out"),
        std::vector<std::string>{conf});
    // sinfo fails while the controller is still starting, so its errors are dropped and the call
    // is repeated. The comparison is exact on purpose: Slurm prints "idle*" for a node that does
    // not respond, and that must not pass as ready.
    ASSERT_TRUE(waitUntil([&] { return commandText(environment_ + "sinfo --noheader --format=%T 2>/dev/null") == "idle"; },
                          std::chrono::seconds(30)))
        << "the node did not come up:\n" << readText(path("slurmctld.out")) << readText(path("slurmd.out"));
  }

  void TearDown() override {
    // Nothing the test submitted outlives it.
    if (controller_) runCommand(environment_ + "scancel --full --user=root 2>/dev/null");
  }

  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // Runs the script from the temporary folder, so relative arguments such as "-outdir:out" and
  // "movies/..." resolve there. `arguments` is pasted into the shell line as it is: the caller
  // quotes whatever needs it. Standard error is merged into the output, so one search covers both
  // tables and error messages.
  testsupport::CommandResult slurm(const std::string& arguments) {
    return runCommand("cd " + shellQuoted(dir_.path().string()) + " && " + environment_ + shellQuoted(kScript) + " " +
                      arguments + " 2>&1");
  }

  // Errors are merged into the output on purpose: a squeue that fails prints something, so it is
  // not mistaken for an empty queue.
  bool queueEmpty() { return commandText(environment_ + "squeue --noheader --format=%i 2>&1").empty(); }

  // Declared before the daemons and therefore destroyed after them, so the folder with their
  // sockets, logs and state is still there while they go down.
  testsupport::TempDir dir_;
  std::unique_ptr<Daemon> munged_, controller_, node_;
  std::string environment_;
};

TEST_F(PanofuseSlurmTest, AnArrayStitchesEveryMovieABrokenOneFailsAloneAndOnlyItIsSubmittedAgain) {
  std::string sources;
  for (const char* name : {"movies/R0010001.MOV", "movies/R0010002.MOV", "movies/R0010003.MOV", "movies/R0010004.MOV"}) {
    ASSERT_EQ(makeMovie(path(name)), "");
    sources += std::string(name) + " ";
  }
  // The file exists and has a movie's name, so it is accepted at submission and fails only inside
  // its own task.
  writeText(path("movies/R0010005.MOV"), "not a movie\n");
  sources += "movies/R0010005.MOV";

  // One array of five tasks; --wait returns once the summary job has written the table.
  const testsupport::CommandResult first = slurm("-outdir:out --panofuse " + shellQuoted(kPanofuse) +
                                                 " --wait -static " + sources);
  // With --wait the exit status reflects the tasks, not just the submission: one failure among
  // five gives 13 here, while the resubmission below, with all five stitched, gives 0.
  EXPECT_EQ(first.status, 13) << first.output;
  EXPECT_NE(first.output.find("(tasks 1-5)"), std::string::npos) << first.output;
  for (const char* name : {"R0010001", "R0010002", "R0010003", "R0010004"}) {
    const fs::path output = path("out") / (std::string(name) + ".MP4");
    EXPECT_EQ(decodedFrames(output), kMovieFrames) << output;
    EXPECT_TRUE(sphericallyMarked(output)) << output;
    // The sources were given as relative paths, but the table shows them in full, so the row is
    // looked up by the path under the temporary folder.
    const std::string row = tableRow(first.output, path("movies").string() + "/" + name + ".MOV");
    EXPECT_NE(row.find("  done  "), std::string::npos) << first.output;
    // The row gives the output's size in bytes followed by the node that ran the task, so the
    // table is checked against the file on disk.
    EXPECT_NE(row.find(std::to_string(fs::file_size(output)) + "  node1"), std::string::npos) << row;
  }
  // A failed task must leave nothing under the final name; otherwise the next submission would
  // take the movie as done.
  EXPECT_FALSE(fs::exists(path("out/R0010005.MP4")));
  EXPECT_NE(tableRow(first.output, path("movies/R0010005.MOV").string()).find("failed (status 1)"),
            std::string::npos) << first.output;
  EXPECT_NE(first.output.find("5 movies: 4 stitched, 1 failed or not run"), std::string::npos) << first.output;
  ASSERT_EQ(runFolders(path("out")).size(), 1u);
  const fs::path firstRun = runFolders(path("out"))[0];
  // The summary job wrote the same table on the node.
  EXPECT_NE(readText(firstRun / "summary.out").find("5 movies: 4 stitched, 1 failed or not run"), std::string::npos);
  // Logs are named by task number, which follows the order of the sources: the broken movie was
  // given fifth.
  EXPECT_NE(readText(firstRun / "logs/5.out").find("could not be read as a camera movie"), std::string::npos)
      << readText(firstRun / "logs/5.out");

  // The wrapper again: only the movie still missing is submitted, as a run of its own.
  const testsupport::CommandResult second = slurm("-outdir:out --panofuse " + shellQuoted(kPanofuse) + " -static " + sources);
  // Without --wait, status 0 only means the submission went through. The movie is still broken, so
  // this task cannot succeed either.
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("(tasks 1-1)"), std::string::npos) << second.output;
  ASSERT_EQ(runFolders(path("out")).size(), 2u);
  // Sorting by name does not promise that the newer run comes last, so the second run is whichever
  // folder is not the first.
  const fs::path secondRun = runFolders(path("out"))[1] == firstRun ? runFolders(path("out"))[0] : runFolders(path("out"))[1];
  // The list has one line per task, source and output separated by a tab, both as full paths. A
  // single line shows that the four finished movies were left out.
  EXPECT_EQ(readText(secondRun / "list"),
            path("movies/R0010005.MOV").string() + "\t" + path("out/R0010005.MP4").string() + "\n");
  // The second run must have left the queue before the movie is mended. A task still waiting could
  // otherwise read a half-written file, or stitch the mended one and leave nothing for the
  // resubmission to do.
  ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, std::chrono::seconds(120)));

  // Mended, the failed task of the first run goes again alone, by its number.
  ASSERT_EQ(makeMovie(path("movies/R0010005.MOV")), "");
  const testsupport::CommandResult again = slurm("resubmit " + shellQuoted(firstRun.string()) + " --wait");
  EXPECT_EQ(again.status, 0) << again.output;
  // The task keeps its number 5 from the first run instead of starting again at 1, and the summary
  // that follows covers all five movies of that run, not only the one sent again.
  EXPECT_NE(again.output.find("(tasks 5)"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("5 movies: 5 stitched, 0 failed or not run"), std::string::npos) << again.output;
  EXPECT_EQ(decodedFrames(path("out/R0010005.MP4")), kMovieFrames);

  // Everything is there: nothing is submitted, no run folder is left behind for it.
  const testsupport::CommandResult third = slurm("-outdir:out --panofuse " + shellQuoted(kPanofuse) + " " + sources);
  EXPECT_EQ(third.status, 0) << third.output;
  EXPECT_NE(third.output.find("nothing to submit"), std::string::npos) << third.output;
  EXPECT_EQ(runFolders(path("out")).size(), 2u);
  // A find result of 0 means the output begins with this message, with no warning or table before
  // it.
  EXPECT_EQ(slurm("resubmit " + shellQuoted(firstRun.string())).output.find("nothing to resubmit"), 0u);

  // Only the movies under final names in the output folder (the run folders are hidden).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("out"))) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact comparison also shows that no partial or temporary file stays behind, from the
  // failed attempts included.
  EXPECT_EQ(names, (std::vector<std::string>{".panofuse-slurm", "R0010001.MP4", "R0010002.MP4", "R0010003.MP4",
                                             "R0010004.MP4", "R0010005.MP4"}));
}

// Refusals come before anything is listed or submitted.
TEST(PanofuseSlurmArguments, RefusesWhatItCannotRun) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  const std::string missing = missingPrograms({"sbatch"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/setup cluster)";
  testsupport::TempDir dir;
  for (const Case& c : {Case{"movies/x.MOV", "no output folder"}, Case{"-outdir:out", "no sources"},
                        Case{"-outdir:out -list:list movies/x.MOV", "not both"},
                        Case{"-outdir:out --max-running 0 movies/x.MOV", "--max-running takes"},
                        Case{"-outdir:out -jobs:2 movies/x.MOV", "Panofuse's batch on one machine"},
                        Case{"-outdir:out -progress:p.json movies/x.MOV", "cannot be gathered"},
                        Case{"-outdir:out -pending movies/x.MOV", "is the script's to give"},
                        Case{"-outdir:out --frobnicate movies/x.MOV", "unknown option"},
                        // Panofuse's own refusal of the batch, passed on.
                        Case{"-outdir:out a/x.MOV b/x.MOV", "would both be stitched to out/x.MP4"},
                        Case{"summary", "needs the run folder"}, Case{"summary .", "not a run folder"},
                        Case{"resubmit .", "not a run folder"}}) {
    const testsupport::CommandResult run =
        runCommand("cd " + shellQuoted(dir.path().string()) + " && PANOFUSE=" + shellQuoted(kPanofuse) + " " +
                   shellQuoted(kScript) + " " + c.arguments + " 2>&1");
    EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
  // Checked once after all the cases: an output or run folder created by any of them would still
  // be here.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
