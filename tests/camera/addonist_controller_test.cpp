// Addonist's commands on an in-process camera under a manual clock: results in text and JSON, the
// data each command sends, failures, the kept session and the connect time-out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "camera/plugin/addonist_controller.h"
#include "fake_camera.h"
#include "manual_scheduler.h"

namespace {

using namespace std::chrono_literals;

// A path of this process only: other checkouts may run the same tests at the same time.
std::string scratch(const std::string& name) { return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name; }

void removeScratch() {
  const std::string mine = std::to_string(getpid()) + "_";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testing::TempDir(), ec))
    if (entry.path().filename().string().rfind(mine, 0) == 0) std::filesystem::remove_all(entry.path(), ec);
}
using camera::AddonistController;
using camtest::FakeBrowser;
using camtest::FakeCamera;

class Addonist : public testing::Test {
protected:
  void TearDown() override { removeScratch(); }
  Addonist() {
    auto b = std::make_unique<FakeBrowser>(loop);
    browser = b.get();
    c = std::make_unique<AddonistController>(loop, std::move(b));
    c->out = [this](const std::string& s) { output += s; };
    c->onEventOccurred = [this] { ++ended; };
    c->onDeviceDisconnected = [this] { ++disconnected; };
  }
  std::shared_ptr<FakeCamera> plug(camsim::CameraOptions o = {}) {
    auto cam = std::make_shared<FakeCamera>(loop, std::move(o));
    browser->plug(cam);
    return cam;
  }
  // Runs one command to its end (or for `wait` of simulated time) and returns what it printed.
  std::string run(const std::vector<std::string>& words, camera::Duration wait = 0s) {
    output.clear();
    EXPECT_TRUE(c->processCommand(words));
    loop.advance(wait);
    return output;
  }
  const camsim::TraceEntry* last(FakeCamera& cam, uint16_t op) {
    const auto& t = cam.model().trace();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
      if (it->op == op) return &*it;
    return nullptr;
  }

  camtest::ManualScheduler loop;
  FakeBrowser* browser = nullptr;
  std::unique_ptr<AddonistController> c;
  std::string output;
  int ended = 0;
  int disconnected = 0;
};

struct CommandCase {
  std::vector<std::string> words;
  std::string text;
  std::string json;
};

TEST_F(Addonist, EveryCommandInBothFormats) {
  const CommandCase cases[] = {
      {{"GET"},
       "OK\nKESTO\nKESTO OMNIRA Kite\n1.20.0\nOMN00012345\n",
       R"({"status":"OK","manufacturer":"KESTO","model":"KESTO OMNIRA Kite","deviceVersion":"1.20.0","serialNumber":"OMN00012345"})"
       "\n"},
      // The lists end without a line end.
      {{"GETHANDLES"}, "OK\n1\n2\n3", "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n"},
      {{"GETAPIVERSIONS"}, "OK\n1\n2\n3\n4",
       "{\"status\":\"OK\",\"webApiVersion\":1,\"mtpApiVersion\":2,\"bleApiVersion\":3,\"pluginApiVersion\":4}\n"},
      {{"GETORDERS"}, "OK\n1", "{\"status\":\"OK\",\"pluginOrder\":[1]}\n"},
      {{"GETINFO", "1"},
       "OK\nTimelapse\ncom.kesto.timelapse\n1.0.2\n1\n0\n1\n1\n0\ninterval=5\n",
       R"({"status":"OK","pluginName":"Timelapse","packageName":"com.kesto.timelapse","version":"1.0.2","type":1,"running":0,"foreground":1,"boot":1,"force":0,"commands":"interval=5"})"
       "\n"},
      // A plug-in without commands: the text keeps an empty line, the JSON leaves the key out.
      {{"GETINFO", "2"},
       "OK\nNight\ncom.kesto.night\n2.1.0\n1\n1\n1\n0\n0\n\n",
       R"({"status":"OK","pluginName":"Night","packageName":"com.kesto.night","version":"2.1.0","type":1,"running":1,"foreground":1,"boot":0,"force":0})"
       "\n"},
      {{"SETINFO", "2", "1", "0"}, "OK\n", "{\"status\":\"OK\"}\n"},
      {{"UNINSTALL", "3"}, "OK\n", "{\"status\":\"OK\"}\n"},
      {{"SETADB", "1"}, "OK\n", "{\"status\":\"OK\"}\n"},
      {{"SETORDERS", "3", "1"}, "OK\n", "{\"status\":\"OK\"}\n"},
  };
  for (bool json : {false, true}) {
    for (const auto& k : cases) {
      auto cam = plug();  // a fresh camera for every command: the command changes it
      c->jsonFormat = json;
      EXPECT_EQ(run(k.words), json ? k.json : k.text) << k.words[0] << (json ? " json" : " text");
      browser->unplug(cam);
    }
  }
  EXPECT_EQ(ended, 20);
}

TEST_F(Addonist, OrderListShowsSetSlotsOnly) {
  struct Case {
    std::array<uint32_t, 3> orders;
    std::string text, json;
  } cases[] = {
      {{4, 0xFFFFFFFF, 0xFFFFFFFF}, "OK\n4", "[4]"},
      {{4, 7, 0xFFFFFFFF}, "OK\n4\n7", "[4,7]"},
      {{4, 7, 9}, "OK\n4\n7\n9", "[4,7,9]"},
      {{4, 0xFFFFFFFF, 9}, "OK\n4\n-1\n9", "[4,9]"},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "OK\n-1", "[]"},
  };
  c->keepSession = true;  // both formats on one session
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.orders = k.orders;
    auto cam = plug(o);
    c->jsonFormat = false;
    EXPECT_EQ(run({"GETORDERS"}), k.text);
    c->jsonFormat = true;
    EXPECT_EQ(run({"GETORDERS"}), "{\"status\":\"OK\",\"pluginOrder\":" + k.json + "}\n");
    browser->unplug(cam);
  }
}

TEST_F(Addonist, SetOrdersSlotsFromHandleWords) {
  struct Case {
    std::vector<std::string> words;
    std::array<uint32_t, 3> slots;
  } cases[] = {
      {{"5", "5", "7"}, {5, 7, 0xFFFFFFFF}},
      {{"5", "6", "5"}, {5, 6, 0xFFFFFFFF}},
      {{"5", "6", "6"}, {5, 6, 0xFFFFFFFF}},
      {{"5"}, {5, 0xFFFFFFFF, 0xFFFFFFFF}},
      {{"4294967295", "2147483648", "-1"}, {0xFFFFFFFF, 0x80000000, 0xFFFFFFFF}},  // handles are unsigned
      {{"5", "5"}, {5, 0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const auto& k : cases) {
    auto cam = plug();
    std::vector<std::string> words{"SETORDERS"};
    words.insert(words.end(), k.words.begin(), k.words.end());
    EXPECT_EQ(run(words), "OK\n");
    auto* e = last(*cam, 0x99B7);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->params, std::vector<uint32_t>(k.slots.begin(), k.slots.end())) << k.words.size();
    browser->unplug(cam);
  }
}

TEST_F(Addonist, SetInfoSendsTheSettingsBlock) {
  c->keepSession = true;
  auto cam = plug();
  EXPECT_EQ(run({"SETINFO", "2", "1", "0"}), "OK\n");
  auto* e = last(*cam, 0x99AA);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->params, std::vector<uint32_t>{2});
  EXPECT_EQ(e->dataOutHead, (std::vector<uint8_t>{1, 0, 0, 0, 0}));

  // Words after the commands text are ignored; boot and force keep their low 8 bits.
  EXPECT_EQ(run({"SETINFO", "3", "257", "2", "go", "ignored"}), "OK\n");
  e = last(*cam, 0x99AA);
  EXPECT_EQ(e->dataOutHead, (std::vector<uint8_t>{1, 2, 3, 'g', 0, 'o', 0, 0, 0}));

  // A commands text that cannot fit the block is refused before the camera is asked.
  const size_t before = cam->model().trace().size();
  EXPECT_EQ(run({"SETINFO", "3", "1", "0", std::string(126, 'x')}), "ERROR\nPlugin commands too long.\n");
  EXPECT_EQ(cam->model().trace().size(), before);
}

TEST_F(Addonist, VendorModeComesBeforeInstallUninstallAndAdb) {
  c->keepSession = true;
  auto cam = plug();
  const std::string package = scratch("addonist_package_vendor.bin");
  std::ofstream(package, std::ios::binary) << std::string(3000, 'p');
  EXPECT_EQ(run({camera::kInstallWord, package}), "OK\n");
  EXPECT_EQ(run({"UNINSTALL", "1"}), "OK\n");
  EXPECT_EQ(run({"SETADB", "1"}), "OK\n");
  std::vector<uint16_t> ops;
  for (const auto& e : cam->model().trace()) ops.push_back(e.op);
  EXPECT_EQ(ops, (std::vector<uint16_t>{0x1002, 0x9001, 0x99B1, 0x9001, 0x99B2, 0x9001, 0x99B4}));
  const auto& t = cam->model().trace();
  EXPECT_EQ(t[1].params, (std::vector<uint32_t>{camsim::kSelector, 8550, 1}));
  EXPECT_EQ(t[2].dataOutLength, 3000u);
  EXPECT_EQ(t[4].params, std::vector<uint32_t>{1});
  EXPECT_EQ(t[6].params, std::vector<uint32_t>{1});
  EXPECT_EQ(cam->maxInFlight, 1);
}

// Files that cannot be sent as a package are refused before the camera is asked for, without
// reading them: an empty one (the camera would wait for data), a folder, a device, a FIFO without a
// writer (opening it must not block), one too large to announce in 32 bits (sparse, no disk used).
TEST_F(Addonist, UnusablePackageEndsWithoutConnecting) {
  const std::string dir = scratch("addonist_unusable");
  mkdir(dir.c_str(), 0755);
  const std::string empty = dir + "/empty.bin", fifo = dir + "/fifo", huge = dir + "/huge.bin";
  std::ofstream(empty, std::ios::binary).flush();
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).flush();
  ASSERT_EQ(truncate(huge.c_str(), 0x100000000LL - 12), 0);  // one byte more than a container can announce
  for (const std::string& path : {std::string("/nonexistent/package.bin"), dir, empty, std::string("/dev/zero"), fifo, huge}) {
    EXPECT_EQ(run({camera::kInstallWord, path}), "ERROR\nFirm file load error.\n") << path;
    EXPECT_EQ(c->lastStatus(), "ERROR");
  }
  EXPECT_EQ(browser->starts, 0);
  EXPECT_EQ(ended, 6);
  unlink(huge.c_str());
}

// A package sent while it is read: the camera gets every byte, with one byte fewer than the most a
// transfer can announce still accepted.
TEST_F(Addonist, PackageIsSentFromTheFile) {
  c->keepSession = true;
  auto cam = plug();
  const std::string path = scratch("addonist_streamed.bin");
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(run({camera::kInstallWord, path}), "OK\n");
  const auto* e = last(*cam, 0x99B1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dataOutLength, bytes.size());
  uint64_t h = 0xcbf29ce484222325ull;
  for (char b : bytes) h = (h ^ static_cast<uint8_t>(b)) * 0x100000001b3ull;
  EXPECT_EQ(e->dataOutHash, h);
}

TEST_F(Addonist, EmptyHandleWordIsRefused) {
  for (auto words : std::vector<std::vector<std::string>>{{"GETINFO", ""}, {"UNINSTALL", ""}, {"SETINFO", "", "1", "0"}}) {
    EXPECT_EQ(run(words), "ERROR\nNon-HandleId error.\n") << words[0];
  }
  EXPECT_EQ(browser->starts, 0);
  EXPECT_EQ(ended, 3);
}

TEST_F(Addonist, WordCountsDecideWhatIsACommand) {
  const std::vector<std::vector<std::string>> refused = {
      {},           {"GET", "x"},   {"GETINFO"},          {"GETINFO", "1", "2"},      {"SETINFO", "1", "2"},
      {"UNINSTALL"}, {"SETADB"},    {"SETORDERS"},        {"GETHANDLES", "x"},        {"get"},
      {camera::kInstallWord}, {"INSTALL", "pkg"}, {"GETORDERS", "1"}, {"GETAPIVERSIONS", ""}};
  for (const auto& w : refused) EXPECT_FALSE(c->processCommand(w)) << (w.empty() ? "" : w[0]) << " " << w.size();
  EXPECT_EQ(output, "");
}

// Words that can only be a mistake end the command before anything is written or a camera is waited
// for; the reason names the word.
TEST_F(Addonist, MalformedWordsAreRefusedAtOnce) {
  c->outputFilePath = testing::TempDir() + "/addonist_refused_" + std::to_string(getpid()) + ".txt";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"GETINFO", "abc"}, "GETINFO: the plug-in handle must be a number from 0 to 4294967295, not \"abc\""},
      {{"GETINFO", "-1"}, "GETINFO: the plug-in handle must be a number from 0 to 4294967295, not \"-1\""},
      {{"GETINFO", "4294967296"},
       "GETINFO: the plug-in handle must be a number from 0 to 4294967295, not \"4294967296\""},
      {{"UNINSTALL", "3x"}, "UNINSTALL: the plug-in handle must be a number from 0 to 4294967295, not \"3x\""},
      {{"SETINFO", " 2", "1", "0"}, "SETINFO: the plug-in handle must be a number from 0 to 4294967295, not \" 2\""},
      {{"SETADB", "7"}, "SETADB: the setting must be 0 (off) or 1 (on), not \"7\""},
      {{"SETADB", "on"}, "SETADB: the setting must be 0 (off) or 1 (on), not \"on\""},
      {{"SETORDERS", "1", "2", "3", "4", "5"}, "SETORDERS: the camera has three plug-in slots, not 5"},
      {{"SETORDERS", "1", "x"}, "SETORDERS: a slot takes a plug-in handle from 0 to 4294967295 or -1, not \"x\""},
  };
  for (const auto& [words, why] : cases) {
    EXPECT_FALSE(c->processCommand(words)) << words[0];
    EXPECT_EQ(c->refusal(), why);
  }
  EXPECT_EQ(output, "");
  EXPECT_EQ(browser->starts, 0);
  EXPECT_FALSE(std::filesystem::exists(*c->outputFilePath));
  // A command that names nothing has no refusal of its own: it is an unknown command.
  EXPECT_FALSE(c->processCommand({"GETINFO"}));
  EXPECT_EQ(c->refusal(), "");
}

TEST_F(Addonist, HandlesFrom2To31UpGoOnTheWireAsPrinted) {
  c->keepSession = true;
  auto cam = plug();
  for (const auto& words : std::vector<std::vector<std::string>>{{"GETINFO", "3000000000"}, {"UNINSTALL", "3000000000"}}) {
    run(words);
    const auto* e = last(*cam, words[0] == "GETINFO" ? 0x99A9 : 0x99B2);
    ASSERT_TRUE(e) << words[0];
    EXPECT_EQ(e->params, std::vector<uint32_t>{3000000000u}) << words[0];
  }
}

TEST(AddonistWords, HandlesAreTheUnsignedNumbersGetHandlesPrints) {
  EXPECT_EQ(camera::handleValue("0"), 0u);
  EXPECT_EQ(camera::handleValue("2147483648"), 0x80000000u);
  EXPECT_EQ(camera::handleValue("4294967295"), 0xFFFFFFFFu);
  for (const char* bad : {"", "4294967296", "99999999999", "+1", "-1", "1 ", "0x10", "1e3"}) {
    EXPECT_FALSE(camera::handleValue(bad).has_value()) << bad;
  }
}

struct FailureCase {
  std::vector<std::string> words;
  camsim::ScriptedFailure failure;
  std::string message;
};

TEST_F(Addonist, FailedOperationsNameTheOperationAndCode) {
  const FailureCase cases[] = {
      {{"GETHANDLES"}, {0x99A8, 0x2002}, "PTPOperationCodeGetPluginHandles responseCode:0x2002"},
      {{"GETINFO", "1"}, {0x99A9, 0x2009}, "PTPOperationCodeGetPluginInfo responseCode:0x2009"},
      {{"GETORDERS"}, {0x99B8, 0}, "PTPOperationCodeGetPluginOrders responseCode:0x0000"},
      {{"SETINFO", "1", "0", "0"}, {0x99AA, 0x201D}, "PTPOperationCodeSetPluginInfo responseCode:0x201D"},
      {{"UNINSTALL", "1"}, {0x9001, 0x2005}, "PTPOperationCodeSetVeyraVendorMode responseCode:0x2005"},
      {{"UNINSTALL", "1"}, {0x99B2, 0x2002}, "PTPOperationCodeUninstallPlugin responseCode:0x2002"},
      {{"SETADB", "1"}, {0x99B4, 0x2002}, "PTPOperationCodeADB responseCode:0x2002"},
      {{"SETORDERS", "1"}, {0x99B7, 0x2002}, "PTPOperationCodeSetPluginOrders responseCode:0x2002"},
      {{"GET"}, {0x1001, 0x2019}, "PTPOperationCodeGetDeviceInfo responseCode:0x2019"},
      {{"GETAPIVERSIONS"}, {0x1015, 0x200A}, "PTPOperationCodeGetDeviceInfo responseCode:0x200A"},
  };
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.failures = {k.failure};
    auto cam = plug(o);
    EXPECT_EQ(run(k.words), "ERROR\n" + k.message + "\n");
    browser->unplug(cam);
  }
  EXPECT_EQ(ended, 10);
}

// A dataset the camera sends with an OK response but that cannot be read is a failure of its own,
// not one that names the OK code.
TEST_F(Addonist, MalformedDatasetsAreFailuresOfTheirOwn) {
  struct Case {
    std::vector<std::string> words;
    uint16_t op;
    std::vector<uint8_t> data;
    bool json;
    std::string result;
  } cases[] = {
      {{"GET"}, 0x1001, {100, 0, 6, 0, 0, 0, 100, 0, 200}, false,  // the string runs off the end
       "ERROR\nPTPOperationCodeGetDeviceInfo malformed dataset (9 bytes)\n"},
      {{"GETHANDLES"}, 0x99A8, {3, 0, 0, 0, 1, 0, 0, 0}, false,  // three handles announced, one there
       "ERROR\nPTPOperationCodeGetPluginHandles malformed dataset (8 bytes)\n"},
      {{"GETINFO", "1"}, 0x99A9, {2, 'a', 0}, true,
       "{\"status\":\"ERROR\",\"message\":\"PTPOperationCodeGetPluginInfo malformed dataset (3 bytes)\"}\n"},
      // Three numbers: the text lists them; the JSON answer, which promises four, is a failure.
      {{"GETAPIVERSIONS"}, 0x1015, {1, 0, 2, 0, 3}, false, "OK\n1\n2"},
      {{"GETAPIVERSIONS"}, 0x1015, {1, 0, 2, 0, 3}, true,
       "{\"status\":\"ERROR\",\"message\":\"PTPOperationCodeGetDeviceInfo API versions value too short (2 "
       "numbers)\"}\n"},
  };
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.dataOverrides[k.op] = k.data;
    auto cam = plug(o);
    c->jsonFormat = k.json;
    EXPECT_EQ(run(k.words), k.result) << k.words[0];
    browser->unplug(cam);
  }
  EXPECT_EQ(ended, 5);
}

TEST_F(Addonist, EmptyListsAreTheStatusAlone) {
  camsim::CameraOptions o;
  o.plugins.clear();
  auto cam = plug(o);
  c->keepSession = true;
  EXPECT_EQ(run({"GETHANDLES"}), "OK");
  c->jsonFormat = true;
  EXPECT_EQ(run({"GETHANDLES"}), "{\"status\":\"OK\",\"plugins\":[]}\n");
}

TEST_F(Addonist, ResultFileGetsTheCommandWordThenTheResult) {
  const std::string path = scratch("addonist_result_file.txt");
  std::ofstream(path) << "old content that must go\n";
  c->outputFilePath = path;
  auto cam = plug();
  EXPECT_EQ(run({"GETHANDLES"}), "GETHANDLES\nOK\n1\n2\n3");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "GETHANDLES\nOK\n1\n2\n3");
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The result file is replaced as the file it is: its mode stays, a link to it stays a link, and an
// old content never stays before the new one, also where no temporary file can be made beside it
// (a name too long for one more suffix; root may write anywhere, so permissions cannot show it).
TEST_F(Addonist, ResultFileIsReplacedAsTheFileItIs) {
  const std::string dir = scratch("addonist_result_cases");
  mkdir(dir.c_str(), 0755);
  struct Case {
    std::string name;       // the path given to the program, in `dir`
    std::string link;       // when set, `name` is a relative link to this file in `dir`
    mode_t mode;            // the old file's mode
  } cases[] = {
      {"private.txt", "", 0600},
      {"shared.txt", "", 0664},
      {"link.txt", "target.txt", 0640},
      {std::string(250, 'r'), "", 0644},
  };
  for (const auto& k : cases) {
    const std::string path = dir + "/" + k.name;
    const std::string file = k.link.empty() ? path : dir + "/" + k.link;
    unlink(path.c_str());
    std::ofstream(file) << "old content that must go\nmore of it\n";
    ASSERT_EQ(chmod(file.c_str(), k.mode), 0);
    if (!k.link.empty()) {
      ASSERT_EQ(symlink(k.link.c_str(), path.c_str()), 0);
    }

    c->outputFilePath = path;
    auto cam = plug();
    EXPECT_EQ(run({"GETORDERS"}), "GETORDERS\nOK\n1") << k.name.size();
    browser->unplug(cam);

    EXPECT_EQ(slurp(file), "GETORDERS\nOK\n1") << k.name.size();
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), !k.link.empty()) << k.name.size();
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, k.mode) << k.name.size();
  }
  // Nothing left beside them.
  size_t entries = 0;
  for (const auto& k : cases) entries += 1 + !k.link.empty();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), static_cast<long>(entries));
}

// A camera that leaves while its session opens gets no further callback: the command still ends
// with the connect time-out's result, and a camera that comes back in time is taken up again.
TEST_F(Addonist, CameraLeavingWhileTheSessionOpensStillGetsAResult) {
  auto cam = std::make_shared<FakeCamera>(loop, camsim::CameraOptions{});
  cam->openSessionDelay = 3s;
  browser->plug(cam);
  EXPECT_EQ(run({"GETHANDLES"}, 1s), "");
  EXPECT_EQ(cam->sessionRequests, 1);
  browser->unplug(cam);
  loop.advance(14s);
  EXPECT_EQ(output, "ERROR\nDevice connect timeout.\n");
  EXPECT_EQ(ended, 1);

  cam->openSessionDelay = 1s;
  browser->plug(cam);
  EXPECT_EQ(run({"GETHANDLES"}, 500ms), "");
  browser->unplug(cam);
  loop.advance(2s);
  browser->plug(cam);
  loop.advance(2s);
  EXPECT_EQ(output, "OK\n1\n2\n3");
  EXPECT_EQ(ended, 2);
}

// A camera that refuses its session for a while (busy after a restart) is asked again with short
// pauses and says why on standard error; one that always refuses ends with the time-out.
TEST_F(Addonist, RefusedSessionIsAskedForAgain) {
  struct Case {
    unsigned refusals;  // 0: always
    std::string result;
  } cases[] = {{1, "OK\n1"}, {4, "OK\n1"}, {0, "ERROR\nDevice connect timeout.\n"}};
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.failures = {{0x1002, 0x2019, k.refusals}};
    auto cam = plug(o);
    testing::internal::CaptureStderr();
    const auto start = loop.now();
    run({"GETORDERS"});
    while (output.empty()) loop.advance(100ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, k.result) << k.refusals;
    EXPECT_NE(err.find("cannot open a session with KESTO OMNIRA Kite: refused"), std::string::npos) << err;
    if (k.refusals) {
      EXPECT_EQ(cam->sessionRequests, static_cast<int>(k.refusals) + 1);
      EXPECT_LT(loop.now() - start, 5s);  // pauses of 0.25, 0.5, 1 and 2 seconds
    } else {
      EXPECT_EQ(loop.now() - start, 15s);
      EXPECT_GE(cam->sessionRequests, 8);
      EXPECT_LE(cam->sessionRequests, 12);
      loop.advance(60s);
      EXPECT_LE(cam->sessionRequests, 12);  // no more asking after the command ended
    }
    browser->unplug(cam);
  }
}

TEST_F(Addonist, KeptSessionIsReadyAtOnce) {
  c->keepSession = true;
  c->jsonFormat = true;
  auto cam = plug();
  EXPECT_EQ(run({"GETHANDLES"}), "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n");
  EXPECT_TRUE(browser->isBrowsing());
  EXPECT_EQ(run({"GETORDERS"}), "{\"status\":\"OK\",\"pluginOrder\":[1]}\n");
  EXPECT_EQ(cam->sessionRequests, 1);
  EXPECT_EQ(browser->starts, 1);
  // The second command's time-out was cancelled by the immediate ready step.
  output.clear();
  loop.advance(60s);
  EXPECT_EQ(output, "");
  EXPECT_EQ(ended, 2);
  browser->unplug(cam);
  EXPECT_EQ(disconnected, 1);
}

TEST_F(Addonist, ConnectTimeOutAfterFifteenSeconds) {
  c->keepSession = true;
  c->jsonFormat = true;
  EXPECT_EQ(run({"GET"}, 14999ms), "");
  loop.advance(1ms);
  EXPECT_EQ(output, "{\"status\":\"ERROR\",\"message\":\"Device connect timeout.\"}\n");
  EXPECT_FALSE(c->keepSession);
  EXPECT_FALSE(browser->isBrowsing());
  EXPECT_EQ(ended, 1);
}

TEST_F(Addonist, CameraArrivingLateCancelsTheTimeOut) {
  EXPECT_EQ(run({"GETHANDLES"}, 10s), "");
  plug();
  loop.advance(30s);
  EXPECT_EQ(output, "OK\n1\n2\n3");
  EXPECT_EQ(ended, 1);
}

TEST_F(Addonist, UnknownModelsAndNonPtpDevicesAreNeverOpened) {
  camsim::CameraOptions other;
  other.model = "KESTO OMNIRA Kestrel";
  auto unknown = plug(other);
  auto noPtp = std::make_shared<FakeCamera>(loop, camsim::CameraOptions{});
  noPtp->acceptsPtp = false;
  browser->plug(noPtp);
  EXPECT_EQ(run({"GET"}, 20s), "ERROR\nDevice connect timeout.\n");
  EXPECT_EQ(unknown->sessionRequests, 0);
  EXPECT_EQ(noPtp->sessionRequests, 0);
}

TEST(AddonistWords, IntValueParsesLikeTheViewersPlatform) {
  struct Case {
    const char* word;
    int32_t value;
  } cases[] = {{"42", 42},           {"  7x", 7},     {"-1", -1},         {"+3", 3},          {"x5", 0},
               {"", 0},              {"4294967295", INT32_MAX},             {"-99999999999", INT32_MIN},
               {"00012", 12},        {"\t9", 9}};
  for (const auto& k : cases) EXPECT_EQ(camera::intValue(k.word), k.value) << k.word;
}

}  // namespace
