// Addonist's commands on an in-process camera under a manual clock: results in text and JSON, the
// data each command sends, failures, the kept session and the connect time-out.
#include <gtest/gtest.h>

#include <fstream>

#include "camera/plugin/addonist_controller.h"
#include "fake_camera.h"
#include "manual_scheduler.h"

namespace {

using namespace std::chrono_literals;
using camera::AddonistController;
using camtest::FakeBrowser;
using camtest::FakeCamera;

class Addonist : public testing::Test {
protected:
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
      {{"GETHANDLES"}, "OK\n1\n2\n3\n", "{\"status\":\"OK\",\"plugins\":[1,2,3]}\n"},
      {{"GETAPIVERSIONS"}, "OK\n1\n2\n3\n4\n",
       "{\"status\":\"OK\",\"webApiVersion\":1,\"mtpApiVersion\":2,\"bleApiVersion\":3,\"pluginApiVersion\":4}\n"},
      {{"GETORDERS"}, "OK\n1\n", "{\"status\":\"OK\",\"pluginOrder\":[1]}\n"},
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
      {{4, 0xFFFFFFFF, 0xFFFFFFFF}, "OK\n4\n", "[4]"},
      {{4, 7, 0xFFFFFFFF}, "OK\n4\n7\n", "[4,7]"},
      {{4, 7, 9}, "OK\n4\n7\n9\n", "[4,7,9]"},
      {{4, 0xFFFFFFFF, 9}, "OK\n4\n-1\n9\n", "[4,9]"},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "OK\n-1\n", "[]"},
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
      {{"5", "6", "7", "8"}, {5, 6, 7}},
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
  const std::string package = testing::TempDir() + "/addonist_package_vendor.bin";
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

TEST_F(Addonist, UnreadablePackageEndsWithoutConnecting) {
  EXPECT_EQ(run({camera::kInstallWord, "/nonexistent/package.bin"}), "ERROR\nFirm file load error.\n");
  EXPECT_EQ(run({camera::kInstallWord, testing::TempDir()}), "ERROR\nFirm file load error.\n");
  EXPECT_EQ(browser->starts, 0);
  EXPECT_EQ(ended, 2);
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

TEST_F(Addonist, LyingDatasetsAreFailedOperations) {
  c->keepSession = true;
  camsim::CameraOptions o;
  o.deviceInfoOverride = std::vector<uint8_t>{100, 0, 6, 0, 0, 0, 100, 0, 200};  // the string runs off the end
  o.apiVersions = {1, 0, 2, 0, 3};
  auto cam = plug(o);
  EXPECT_EQ(run({"GET"}), "ERROR\nPTPOperationCodeGetDeviceInfo responseCode:0x2001\n");
  // Three numbers: the text lists them, the JSON answer, which promises four, is a failure.
  EXPECT_EQ(run({"GETAPIVERSIONS"}), "OK\n1\n2\n");
  c->jsonFormat = true;
  EXPECT_EQ(run({"GETAPIVERSIONS"}),
            "{\"status\":\"ERROR\",\"message\":\"PTPOperationCodeGetDeviceInfo responseCode:0x2001\"}\n");
}

TEST_F(Addonist, ResultFileGetsTheCommandWordThenTheResult) {
  const std::string path = testing::TempDir() + "/addonist_result_file.txt";
  std::ofstream(path) << "old content that must go\n";
  c->outputFilePath = path;
  auto cam = plug();
  EXPECT_EQ(run({"GETHANDLES"}), "GETHANDLES\nOK\n1\n2\n3\n");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "GETHANDLES\nOK\n1\n2\n3\n");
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
  EXPECT_EQ(output, "OK\n1\n2\n3\n");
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
