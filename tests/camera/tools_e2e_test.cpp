// Addonist and Firmlift end to end: the real programs, unmodified, against the simulated camera
// of ptp-camsim (libusb over a umockdev test bed). The slow cases (real 15- and 20-second waits,
// a 200 MB image) carry "Slow" in their names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "camera/plugin/addonist_controller.h"
#include "camera_model.h"

namespace {

const std::string kBin = OMNIRA_BIN_DIR;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

class ToolsEndToEnd : public testing::Test {
protected:
  // Files of this test case in this process only: ctest runs the cases in parallel, and other
  // checkouts may run the same cases at the same time.
  std::string prefix() {
    return "e2e_" + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
  }
  std::string tmp(const std::string& name) { return testing::TempDir() + "/" + prefix() + name; }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(testing::TempDir(), ec))
      if (entry.path().filename().string().rfind(prefix(), 0) == 0) std::filesystem::remove_all(entry.path(), ec);
  }

  // Runs `shell` (a command line of the shell, with its own redirections of standard input).
  Result sh(const std::string& shell) {
    const std::string out = tmp("stdout.txt"), err = tmp("stderr.txt");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(("( " + shell + " ) > " + out + " 2> " + err).c_str());
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  // ptp-camsim with `camera` options running `program` with `args` (words quoted for the shell).
  Result camsim(const std::string& camera, const std::string& program, const std::string& args,
                const std::string& input = "< /dev/null") {
    const std::string path = program[0] == '/' ? program : kBin + "/" + program;
    return sh(kBin + "/ptp-camsim " + camera + " -- " + path + " " + args + " " + input);
  }
  // Runs Addonist's server with `lines` on a standard input that stays open for a long while, as
  // the viewer's pipe does.
  Result server(const std::string& camera, const std::string& lines) {
    const std::string fifo = tmp("fifo");
    std::remove(fifo.c_str());
    mkfifo(fifo.c_str(), 0600);
    return sh("(printf '" + lines + "'; exec sleep 60) > " + fifo + " & w=$!; " + kBin + "/ptp-camsim " + camera +
              " -- " + kBin + "/Addonist < " + fifo + "; rc=$?; kill $w; exit $rc");
  }
  std::string trace() { return tmp("trace.txt"); }
  std::string traced(const std::string& options) {
    std::remove(trace().c_str());
    return options + " --trace " + trace();
  }
  // Trace lines of one operation code ("op=0x99B7").
  std::vector<std::string> traceOf(const std::string& op) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(trace()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("op=" + op, 0) == 0) lines.push_back(line);
    return lines;
  }
};

TEST_F(ToolsEndToEnd, AddonistOneShotWritesTheResultFile) {
  const std::string file = tmp("result.txt");
  std::ofstream(file) << "left over from an earlier run\nmore\n";
  auto r = camsim("", "Addonist", file + " GETHANDLES");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "GETHANDLES\nOK\n1\n2\n3");
  EXPECT_EQ(slurp(file), "GETHANDLES\nOK\n1\n2\n3");
}

// The result file keeps its mode and its link, and never keeps its old content: also where no
// temporary file fits beside it (a name too long for one more suffix).
TEST_F(ToolsEndToEnd, AddonistResultFileIsReplacedAsTheFileItIs) {
  const std::string dir = tmp("results");
  mkdir(dir.c_str(), 0755);
  struct Case {
    std::string name, link;
    mode_t mode;
  } cases[] = {{"private.txt", "", 0600}, {"link.txt", "target.txt", 0640}, {std::string(250, 'r'), "", 0644}};
  for (const auto& k : cases) {
    const std::string path = dir + "/" + k.name, file = k.link.empty() ? path : dir + "/" + k.link;
    unlink(path.c_str());
    std::ofstream(file) << "left over from an earlier run\n";
    chmod(file.c_str(), k.mode);
    if (!k.link.empty()) symlink(k.link.c_str(), path.c_str());
    auto r = camsim("", "Addonist", path + " GETORDERS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file), "GETORDERS\nOK\n1") << k.name.size();
    struct stat st{};
    lstat(path.c_str(), &st);
    EXPECT_EQ(S_ISLNK(st.st_mode), !k.link.empty()) << k.name.size();
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, k.mode) << k.name.size();
  }
}

// A result file that is no regular file is never replaced by one: a folder, FIFO or socket (or a link
// to one) is refused before any camera is looked for (status 4, nothing done); a character device
// takes the text as a stream and stays the device it is.
TEST_F(ToolsEndToEnd, AddonistNeverReplacesASpecialFileWithItsResultFile) {
  const std::string dir = tmp("special");
  std::filesystem::remove_all(dir);
  mkdir(dir.c_str(), 0755);
  const std::string fifo = dir + "/fifo.txt", folder = dir + "/folder.txt", link = dir + "/link.txt";
  mkfifo(fifo.c_str(), 0644);
  mkdir(folder.c_str(), 0755);
  symlink(fifo.c_str(), link.c_str());
  for (const std::string& result : {fifo, folder, link}) {
    auto r = sh(kBin + "/Addonist " + result + " GETHANDLES");
    EXPECT_EQ(r.status, 4) << result;
    EXPECT_EQ(r.out, "") << result;
    EXPECT_NE(r.err.find("Addonist: the result file " + result + " is a "), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 3) << result;
  }
  struct stat st{};
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));

  // A device of the test's own, the same as /dev/null (the machine's is never put at risk).
  const std::string device = dir + "/null.txt";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no character device can be made here";
  auto r = camsim("", "Addonist", device + " GETHANDLES");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "GETHANDLES\nOK\n1\n2\n3");
  EXPECT_TRUE(lstat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
}

// A dataset the camera answers OK but that cannot be read names itself, not the OK code.
TEST_F(ToolsEndToEnd, MalformedDeviceInfoIsNamed) {
  auto r = camsim("--device-info 6400060000006400c8", "Addonist", tmp("result.txt") + " GET");
  EXPECT_EQ(r.out, "GET\nERROR\nPTPOperationCodeGetDeviceInfo malformed dataset (9 bytes)\n");
  EXPECT_EQ(r.status, 1);
  r = camsim("--device-info 6400060000006400c8 --model \"KESTO OMNIRA Wren\"", "Firmlift", "GET");
  EXPECT_EQ(r.out, "GET\nERROR\nPTPOperationCodeGetDeviceInfo malformed dataset (9 bytes)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ToolsEndToEnd, AddonistOneShotEveryCommand) {
  const std::string file = tmp("result.txt");
  const std::string package = tmp("package.bin");
  std::ofstream(package, std::ios::binary) << std::string(70000, 'q');  // several packets, not a multiple
  struct Case {
    std::string words;
    std::string printed;
  } cases[] = {
      {"GET", "GET\nOK\nKESTO\nKESTO OMNIRA Kite\n1.20.0\nOMN00012345\n"},
      {"GETAPIVERSIONS", "GETAPIVERSIONS\nOK\n1\n2\n3\n4"},
      {"GETORDERS", "GETORDERS\nOK\n1"},
      {"GETINFO 3", "GETINFO\nOK\nTripod\ncom.kesto.tripod\n0.9\n2\n0\n0\n0\n1\nheight=150\n"},
      {"GETINFO 9", "GETINFO\nERROR\nPTPOperationCodeGetPluginInfo responseCode:0x2009\n"},
      {"SETINFO 2 1 0", "SETINFO\nOK\n"},
      {std::string(camera::kInstallWord) + " " + package, std::string(camera::kInstallWord) + "\nOK\n"},
      {std::string(camera::kInstallWord) + " " + tmp("missing.bin"),
       std::string(camera::kInstallWord) + "\nERROR\nFirm file load error.\n"},
      {"UNINSTALL 3", "UNINSTALL\nOK\n"},
      {"SETADB 1", "SETADB\nOK\n"},
      {"SETORDERS 5 5 7", "SETORDERS\nOK\n"},
  };
  for (const auto& k : cases) {
    auto r = camsim(traced(""), "Addonist", file + " " + k.words);
    EXPECT_EQ(r.status, k.printed.find("\nERROR\n") == std::string::npos ? 0 : 1) << k.words;
    EXPECT_EQ(r.out, k.printed) << k.words;
    EXPECT_EQ(slurp(file), k.printed) << k.words;
    if (k.words == "SETINFO 2 1 0") {
      auto lines = traceOf("0x99AA");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("params=0x00000002 out=5 "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("head=0100000000"), std::string::npos) << lines[0];
    }
    if (k.words == "SETORDERS 5 5 7") {
      auto lines = traceOf("0x99B7");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("params=0x00000005,0x00000007,0xFFFFFFFF"), std::string::npos) << lines[0];
    }
    if (k.words.rfind(camera::kInstallWord, 0) == 0 && k.printed.find("OK") != std::string::npos) {
      auto lines = traceOf("0x99B1");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(" out=70000 "), std::string::npos) << lines[0];
    }
  }
}

TEST_F(ToolsEndToEnd, AddonistOneShotWithUnknownWordsEndsSilently) {
  const std::string file = tmp("untouched.txt");
  std::ofstream(file) << "keep\n";
  for (const std::string words : {"GETINFO", "FROB 1", "GET extra"}) {
    auto r = camsim("", "Addonist", file + " " + words);
    EXPECT_EQ(r.status, 2) << words;
    EXPECT_EQ(r.out, "") << words;
    EXPECT_NE(r.err.find("Addonist: unknown command or wrong arguments: "), std::string::npos) << words << ": " << r.err;
  }
  EXPECT_EQ(slurp(file), "keep\n");
}

TEST_F(ToolsEndToEnd, AddonistServerAnswersEachLineInOrder) {
  const std::string input = tmp("input.txt");
  std::ofstream(input) << "GET\nGETINFO\nGETINFO\t3\n\n  GETHANDLES \r\nSETORDERS\t4\t2\nGETORDERS\n";
  auto r = camsim("", "Addonist", "", "< " + input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"status":"OK","manufacturer":"KESTO","model":"KESTO OMNIRA Kite","deviceVersion":"1.20.0","serialNumber":"OMN00012345"})"
            "\n"
            "{\"status\": \"Unknwon command.\"}\n"
            R"({"status":"OK","pluginName":"Tripod","packageName":"com.kesto.tripod","version":"0.9","type":2,"running":0,"foreground":0,"boot":0,"force":1,"commands":"height=150"})"
            "\n"
            "{\"status\": \"Unknwon command.\"}\n"
            "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n"
            "{\"status\":\"OK\"}\n"
            "{\"status\":\"OK\",\"pluginOrder\":[4,2]}\n");
}

TEST_F(ToolsEndToEnd, AddonistServerReadsTheNextLineOnlyAfterTheResult) {
  // The camera answers slowly; a second line already waiting must not start a second command
  // while the first is in flight.
  const std::string input = tmp("input.txt");
  std::ofstream(input) << "GETHANDLES\nGETORDERS\n";
  auto r = camsim(traced("--delay-ms 300"), "Addonist", "", "< " + input);
  EXPECT_EQ(r.out, "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n{\"status\":\"OK\",\"pluginOrder\":[1]}\n");
  const std::string t = slurp(trace());
  EXPECT_LT(t.find("op=0x99A8"), t.find("op=0x99B8"));
  EXPECT_EQ(traceOf("0x1002").size(), 1u);  // one session for both
}

TEST_F(ToolsEndToEnd, AddonistServerEndsWhenTheCameraLeaves) {
  // The camera stays long enough for the answer even on a loaded machine; standard input stays open
  // for 60 s, so only the camera leaving can end the server this early.
  auto r = server("--unplug-ms 4000", "GETHANDLES\\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n");
  EXPECT_LT(r.seconds, 20);
}

TEST_F(ToolsEndToEnd, CameraLeavingDuringARequestFailsTheRequest) {
  // The camera is unplugged instead of answering: the request gets its one completion, as
  // unanswered, and the command ends.
  auto r = camsim("--unplug-at 0x99A8", "Addonist", tmp("result.txt") + " GETHANDLES");
  EXPECT_EQ(r.out, "GETHANDLES\nERROR\nPTPOperationCodeGetPluginHandles responseCode:0x0000\n");
  r = camsim("--model \"KESTO OMNIRA Lark\" --unplug-at 0x1015", "Firmlift", "GET");
  EXPECT_EQ(r.out, "GET\nERROR\nPTPOperationCodeGetDevicePropValue responseCode:0x0000\n");
}

TEST_F(ToolsEndToEnd, AddonistServerEndsAfterConnectTimeOutSlow) {
  auto r = server("--absent", "GET\\nGETHANDLES\\n");
  EXPECT_EQ(r.out, "{\"status\":\"ERROR\",\"message\":\"Device connect timeout.\"}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(r.seconds, 14.5);
  EXPECT_LT(r.seconds, 25);
}

// Words that can only be a mistake are answered at once, with no camera to wait for: from the command
// line with status 2, the reason on standard error and no result file; in the command server with an
// ERROR line that says why, and the next line is read.
TEST_F(ToolsEndToEnd, AddonistRefusesMalformedWordsAtOnce) {
  const std::string result = tmp("result.txt");
  auto r = camsim("--absent", "Addonist", result + " SETORDERS 1 2 3 4 5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Addonist: SETORDERS: the camera has three plug-in slots, not 5"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 5);
  EXPECT_FALSE(std::filesystem::exists(result));

  const std::string input = tmp("input.txt");
  std::ofstream(input) << "SETADB\t7\nGETINFO\tabc\nGETINFO\n";
  r = camsim("--absent", "Addonist", "", "< " + input);
  EXPECT_EQ(r.out,
            "{\"status\":\"ERROR\",\"message\":\"SETADB: the setting must be 0 (off) or 1 (on), not \\\"7\\\"\"}\n"
            "{\"status\":\"ERROR\",\"message\":\"GETINFO: the plug-in handle must be a number from 0 to 4294967295, "
            "not \\\"abc\\\"\"}\n"
            "{\"status\": \"Unknwon command.\"}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.seconds, 5);
}

// "-h" alone prints the usage at once: it no longer starts the command server, which would wait for
// input without a word.
TEST_F(ToolsEndToEnd, DashHPrintsTheUsage) {
  for (const char* program : {"Addonist", "Firmlift"}) {
    SCOPED_TRACE(program);
    auto r = sh(kBin + "/" + program + " -h < /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: ") + program, 0), 0u) << r.out;
    EXPECT_LT(r.seconds, 5);
  }
}

// Started by a person at a terminal, the command server says what it waits for (on standard error),
// instead of waiting without a word; a pipe gets nothing but the answers.
TEST_F(ToolsEndToEnd, AddonistServerOnATerminalSaysWhatItReads) {
  const std::string input = tmp("input.txt");
  std::ofstream(input) << "SETADB\t7\n";
  auto r = sh("(cat " + input + "; sleep 1) | " + kBin + "/ptp-camsim --absent -- /usr/bin/script -qefc " + kBin +
              "/Addonist /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Addonist: reading TAB-separated commands"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"status\":\"ERROR\",\"message\":\"SETADB: "), std::string::npos) << r.out;
  r = camsim("--absent", "Addonist", "", "< " + input);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("{\"status\":\"ERROR\"", 0), 0u) << r.out;
}

TEST_F(ToolsEndToEnd, AddonistWaitsForACameraPluggedInLater) {
  auto r = camsim("--appear-ms 2000", "Addonist", tmp("result.txt") + " GETORDERS");
  EXPECT_EQ(r.out, "GETORDERS\nOK\n1");
}

TEST_F(ToolsEndToEnd, UnknownModelIsNeverOpenedSlow) {
  auto r = camsim(traced("--model \"KESTO OMNIRA Kestrel\""), "Addonist", tmp("result.txt") + " GET");
  EXPECT_EQ(r.out, "GET\nERROR\nDevice connect timeout.\n");
  EXPECT_EQ(slurp(trace()), "");
}

TEST_F(ToolsEndToEnd, ContainersOnPacketBoundariesEndWithAZeroLengthPacket) {
  // A property value whose data container is exactly one or two packets long (and, with 64-byte
  // packets, many): the camera closes it with a zero-length packet.
  for (size_t container : {size_t{512}, size_t{1024}, size_t{1000}}) {
    const size_t count = (container - 12) / 2;
    std::string hex, expected = "GETAPIVERSIONS\nOK";
    for (size_t i = 0; i < count; ++i) {
      char four[8];
      std::snprintf(four, sizeof four, "%02x%02x", static_cast<unsigned>(i & 0xFF), static_cast<unsigned>(i >> 8));
      hex += four;
      expected += "\n" + std::to_string(i);
    }
    for (const char* packet : {"512", "64"}) {
      auto r = camsim("--api-versions " + hex + " --max-packet " + packet, "Addonist",
                      tmp("result.txt") + " GETAPIVERSIONS");
      EXPECT_EQ(r.out, expected) << container << " bytes, packets of " << packet;
    }
  }
}

// The transport sends the data phase its operation has, also an empty one (a bare 12-byte data
// container) and one that ends on a packet boundary (closed by a zero-length packet).
TEST_F(ToolsEndToEnd, DataPhasesOfEveryLengthReachTheCamera) {
  struct Case {
    const char* bytes;
    const char* answer;
  } cases[] = {{"0", "0x201D 0"}, {"5", "0x2001 0"}, {"500", "0x2001 0"}, {"1012", "0x2001 0"}};
  for (const auto& k : cases) {
    auto r = camsim(traced(""), "ptp-transact", std::string("0x99AA 1 --out ") + k.bytes);
    EXPECT_EQ(r.out, std::string(k.answer) + "\n") << k.bytes << r.err;
    EXPECT_LT(r.seconds, 10) << k.bytes;
    auto lines = traceOf("0x99AA");
    ASSERT_EQ(lines.size(), 1u) << k.bytes;
    EXPECT_NE(lines[0].find(std::string(" out=") + k.bytes + " "), std::string::npos) << lines[0];
  }
}

// Files that cannot be a package or an image end at once with an ERROR line and status 1, before
// any camera is looked for; awkward names of good files are sent as they are.
TEST_F(ToolsEndToEnd, UnusableFilesEndAtOnceWithAnError) {
  const std::string dir = tmp("files");
  mkdir(dir.c_str(), 0755);
  const std::string empty = dir + "/empty.bin";
  std::ofstream(empty).flush();
  const std::string odd = dir + "/it's a \"pack\" \xff\xfe.bin";  // quotes, blanks, not UTF-8
  std::ofstream(odd, std::ios::binary) << std::string(3000, 'p');
  const std::string oddEmpty = dir + "/empty 'q' \xff.bin";
  std::ofstream(oddEmpty).flush();
  auto quoted = [](const std::string& path) {
    std::string q = "'";
    for (char ch : path) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
  };
  const std::string result = tmp("result.txt");
  const std::string install = std::string(camera::kInstallWord);
  for (const std::string& bad : {empty, dir, std::string("/dev/zero"), oddEmpty, dir + "/missing \xff.bin"}) {
    auto r = sh(kBin + "/Addonist " + result + " " + install + " " + quoted(bad));
    EXPECT_EQ(r.out, install + "\nERROR\nFirm file load error.\n") << bad;
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_LT(r.seconds, 3) << bad;
    EXPECT_NE(r.err.find("cannot send the package file"), std::string::npos) << r.err;
    r = sh(kBin + "/Firmlift UPDATE " + quoted(bad));
    EXPECT_EQ(r.out, "UPDATE\nERROR\nFirm file load error.\n") << bad;
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_LT(r.seconds, 3) << bad;
    EXPECT_NE(r.err.find("cannot send the firmware file"), std::string::npos) << r.err;
  }
  auto r = camsim(traced(""), "Addonist", result + " " + install + " " + quoted(odd));
  EXPECT_EQ(r.out, install + "\nOK\n");
  EXPECT_EQ(r.status, 0);
  r = camsim(traced("--model \"KESTO OMNIRA Lark\""), "Firmlift", "UPDATE " + quoted(odd));
  EXPECT_EQ(r.out, "UPDATE\nOK\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(traceOf("0x100D").size(), 1u);
  EXPECT_NE(traceOf("0x100D")[0].find(" out=3000 "), std::string::npos);
}

// A package larger than the memory the process may take is sent all the same: it is read as it goes
// (it used to be read whole, and the allocation aborted the program after its echo line).
TEST_F(ToolsEndToEnd, PackageLargerThanTheProcessMemorySlow) {
  const std::string package = tmp("large package.bin");
  std::ofstream(package).flush();
  ASSERT_EQ(truncate(package.c_str(), 48 << 20), 0);
  const std::string result = tmp("result.txt");
  const std::string install = std::string(camera::kInstallWord);
  auto r = camsim(traced(""), "/bin/sh",
                  "-c 'ulimit -v 40000; exec \"$0\" \"$@\"' " + kBin + "/Addonist " + result + " " + install + " '" +
                      package + "'");
  EXPECT_EQ(r.out, install + "\nOK\n") << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(result), install + "\nOK\n");
  ASSERT_EQ(traceOf("0x99B1").size(), 1u);
  EXPECT_NE(traceOf("0x99B1")[0].find(" out=50331648 "), std::string::npos);
  std::remove(package.c_str());
}

// A camera that leaves while its session opens (the OpenSession is never answered): both tools
// still print their result, the connect time-out's, and end.
TEST_F(ToolsEndToEnd, CameraLeavingWhileTheSessionOpensSlow) {
  // `timeout` turns a run that would wait for ever into a failure (status 124).
  auto r = camsim("--unplug-at 0x1002", "/usr/bin/timeout", "40 " + kBin + "/Addonist " + tmp("result.txt") + " GETHANDLES");
  EXPECT_EQ(r.out, "GETHANDLES\nERROR\nDevice connect timeout.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 20);
  r = camsim("--unplug-at 0x1002", "/usr/bin/timeout", "40 " + kBin + "/Firmlift GET");
  EXPECT_EQ(r.out, "GET\nERROR\nDevice connect timeout.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 20);
}

// A camera busy for its first OpenSession requests is asked again after short pauses; standard
// error says why.
TEST_F(ToolsEndToEnd, RefusedSessionIsAskedForAgain) {
  auto r = camsim(traced("--fail 0x1002:0x2019:3"), "Addonist", tmp("result.txt") + " GETORDERS");
  EXPECT_EQ(r.out, "GETORDERS\nOK\n1");
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.seconds, 6);
  EXPECT_EQ(traceOf("0x1002").size(), 4u);
  EXPECT_NE(r.err.find("OpenSession refused with response code 0x2019; trying again"), std::string::npos) << r.err;
  r = camsim("--fail 0x1002:0x2019:2 --model \"KESTO OMNIRA Wren\"", "Firmlift", "GET");
  EXPECT_EQ(r.out, "GET\nOK\nKESTO\nKESTO OMNIRA Wren\n1.20.0\nOMN00012345\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ToolsEndToEnd, FirmliftGetAndBattery) {
  auto r = camsim("--model \"KESTO OMNIRA Wren\"", "Firmlift", "GET");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "GET\nOK\nKESTO\nKESTO OMNIRA Wren\n1.20.0\nOMN00012345\n");
  r = camsim("--battery 67", "Firmlift", "GET");
  EXPECT_EQ(r.out, "GET\nBATTERY_LOW\n67\n");
  r = camsim("--battery 68", "Firmlift", "GET");
  EXPECT_EQ(r.out.substr(0, 7), "GET\nOK\n");
}

TEST_F(ToolsEndToEnd, FirmliftRefusesBadArgumentsSilently) {
  for (const std::string args : {"", "UPDATE", "FLASH x", "get"}) {
    auto r = sh(kBin + "/Firmlift " + args);
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.rfind("Firmlift: ", 0), 0u) << args << ": " << r.err;
  }
  auto r = sh(kBin + "/Firmlift UPDATE " + tmp("missing.bin"));
  EXPECT_EQ(r.out, "UPDATE\nERROR\nFirm file load error.\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ToolsEndToEnd, FirmliftUpdatesALarkAndChecksItsStorage) {
  const std::string image = tmp("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\x42');
  auto r = camsim(traced("--model \"KESTO OMNIRA Lark\" --free 3145728"), "Firmlift", "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nERROR\nfreeSpace is not enough(3145728)\n");
  EXPECT_TRUE(traceOf("0x100C").empty());

  r = camsim(traced("--model \"KESTO OMNIRA Lark\" --free 3145729"), "Firmlift", "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nOK\n");
  auto info = traceOf("0x100C");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("params=0x00010001,0xFFFFFFFF out=83 "), std::string::npos) << info[0];
  // "dw4_v001.frm" at offset 53, after NumChars 13 at 52.
  EXPECT_NE(info[0].find("0d640077003400"), std::string::npos) << info[0];
  auto object = traceOf("0x100D");
  ASSERT_EQ(object.size(), 1u);
  EXPECT_NE(object[0].find(" out=1048576 "), std::string::npos);
  EXPECT_NE(object[0].find("answer=0x2001"), std::string::npos);
}

TEST_F(ToolsEndToEnd, FirmliftRetriesBusySendsSlow) {
  const std::string image = tmp("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(4096, '\x42');
  auto r = camsim(traced("--model \"KESTO OMNIRA Wren\" --fail 0x100D:0x2015:5"), "Firmlift", "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nOK\n");
  EXPECT_EQ(traceOf("0x100C").size(), 6u);
  r = camsim(traced("--model \"KESTO OMNIRA Wren\" --fail 0x100D:0x2015"), "Firmlift", "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nERROR\nPTPOperationCodeSendObject responseCode:0x2015\n");
  EXPECT_EQ(traceOf("0x100D").size(), 6u);
  r = camsim(traced("--model \"KESTO OMNIRA Wren\" --fail 0x100C:none:2"), "Firmlift", "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nOK\n");
  EXPECT_EQ(traceOf("0x100C").size(), 3u);
}

TEST_F(ToolsEndToEnd, FirmliftRebootNeedsAKite) {
  auto r = camsim(traced("--model \"KESTO OMNIRA Wren\""), "Firmlift", "REBOOT");
  EXPECT_EQ(r.out, "REBOOT\nERROR\nNOT OMNIRA Kite\n");
  EXPECT_EQ(slurp(trace()), "");
  r = camsim(traced("--model \"KESTO OMNIRA Kite\" --stay-away"), "Firmlift", "REBOOT");
  EXPECT_EQ(r.out, "REBOOT\nOK\n");
  EXPECT_EQ(traceOf("0x99AF").size(), 1u);
}

TEST_F(ToolsEndToEnd, FirmliftUpdatesAKiteAndWaitsForItsRestartSlow) {
  const std::string image = tmp("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(300000, '\x42');
  auto r = camsim(traced("--model \"KESTO OMNIRA Kite\" --version-after 1.21.0 --reboot-ms 3000"), "Firmlift",
                  "UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nTRANSFER OK\nREBOOT OK\nKESTO\nKESTO OMNIRA Kite\n1.21.0\nOMN00012345\n");
  EXPECT_GE(traceOf("0x1002").size(), 2u);  // a new session after the restart
  EXPECT_GE(r.seconds, 20);
}

TEST_F(ToolsEndToEnd, FirmliftStreams200MegabytesSlow) {
  const std::string image = tmp("large.bin");
  {
    std::ofstream out(image, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 200; ++i) {
      for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
      out << block;
    }
  }
  const std::string rss = tmp("rss.txt");
  auto r = camsim(traced("--model \"KESTO OMNIRA Lark\""), "/usr/bin/time",
                  "-f %M -o " + rss + " " + kBin + "/Firmlift UPDATE " + image);
  EXPECT_EQ(r.out, "UPDATE\nOK\n");
  auto object = traceOf("0x100D");
  ASSERT_EQ(object.size(), 1u);
  EXPECT_NE(object[0].find(" out=209715200 "), std::string::npos);
  const long kb = std::atol(slurp(rss).c_str());
  // The image is read as it is sent: one transfer buffer, never the image in memory.
  EXPECT_LT(kb, 48 * 1024);
  std::remove(image.c_str());
}

TEST_F(ToolsEndToEnd, GphotoReadsTheSimulatedCamera) {
  auto r = camsim("--model \"KESTO OMNIRA Ibis\" --version 1.11.1", "/usr/bin/gphoto2", "--summary");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Manufacturer: KESTO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Model: KESTO OMNIRA Ibis"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Version: 1.11.1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Serial Number: OMN00012345"), std::string::npos) << r.out;
}

}  // namespace
