// Firmlift's commands on an in-process camera under a manual clock: battery and storage checks,
// the 60-second wait of older Kite firmware, send retries, the reboot wait and REBOOT's model check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "camera/firmware/firmlift_controller.h"
#include "fake_camera.h"
#include "manual_scheduler.h"

namespace {

using namespace std::chrono_literals;

// A path of this process only: other checkouts may run the same tests at the same time.
std::string scratch(const std::string& name) { return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name; }

// The underscore after the process ID keeps process 12 from removing the files of process 123.
// Errors go to ec, so cleaning up does not throw, and remove_all also takes folders with their
// contents.
void removeScratch() {
  const std::string mine = std::to_string(getpid()) + "_";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testing::TempDir(), ec))
    if (entry.path().filename().string().rfind(mine, 0) == 0) std::filesystem::remove_all(entry.path(), ec);
}
using camera::FirmliftController;
using camtest::FakeBrowser;
using camtest::FakeCamera;

constexpr size_t kImage = 1u << 20;

// Tests plug a camera, start a command and move the manual clock; the controller's text collects
// in output and its end callbacks are counted in ended. Neither is reset by fresh(), so a test
// that runs several commands clears output itself and expects ended to keep growing.
class Firmlift : public testing::Test {
protected:
  void TearDown() override { removeScratch(); }
  Firmlift() {
    fresh();
    image = scratch(std::string("firmlift_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
    std::ofstream(image, std::ios::binary) << std::string(kImage, '\x5a');
  }
  // A new controller with its own browser, as every run of the program has.
  void fresh() {
    // Tasks posted by the old browser hold a raw pointer to it, so they have to run before the
    // controller that owns it goes.
    loop.drain();
    c.reset();
    auto b = std::make_unique<FakeBrowser>(loop);
    // Taken before the move, since the controller owns the browser afterwards. The pointer is
    // valid only until the next fresh().
    browser = b.get();
    c = std::make_unique<FirmliftController>(loop, std::move(b));
    c->out = [this](const std::string& s) { output += s; };
    c->onEventOccurred = [this] { ++ended; };
  }
  std::shared_ptr<FakeCamera> plug(const char* model, camsim::CameraOptions o = {}) {
    o.model = model;
    auto cam = std::make_shared<FakeCamera>(loop, std::move(o));
    // Before a command has started browsing this only stores the camera, and the command's own
    // start() announces it.
    browser->plug(cam);
    return cam;
  }
  std::vector<uint16_t> ops(FakeCamera& cam) {
    std::vector<uint16_t> v;
    for (const auto& e : cam.model().trace()) v.push_back(e.op);
    return v;
  }
  size_t count(FakeCamera& cam, uint16_t op) {
    auto v = ops(cam);
    return static_cast<size_t>(std::count(v.begin(), v.end(), op));
  }

  camtest::ManualScheduler loop;
  FakeBrowser* browser = nullptr;
  std::unique_ptr<FirmliftController> c;
  std::string output;
  std::string image;
  int ended = 0;
};

TEST_F(Firmlift, GetPrintsTheDeviceTexts) {
  plug("KESTO OMNIRA Lark");
  c->getDeviceInfo();
  // Two seconds cover the one-second pause before the camera is taken; the answers themselves take
  // no clock time.
  loop.advance(2s);
  EXPECT_EQ(output, "GET\nOK\nKESTO\nKESTO OMNIRA Lark\n1.20.0\nOMN00012345\n");
  EXPECT_EQ(ended, 1);
}

TEST_F(Firmlift, WaitsOneSecondBeforeTakingTheCamera) {
  auto cam = plug("KESTO OMNIRA Lark");
  c->getDeviceInfo();
  // The two steps pin the pause to the millisecond: nothing at 999 ms, the session request at 1000
  // ms.
  loop.advance(999ms);
  EXPECT_EQ(cam->sessionRequests, 0);
  loop.advance(1ms);
  EXPECT_EQ(cam->sessionRequests, 1);
}

TEST_F(Firmlift, BatteryBelowSixtyEightStopsEveryCommand) {
  // Three commands with two levels make six runs on one controller, so each run must also leave it
  // ready for the next. 67 has to be refused and 68 accepted.
  for (int command = 0; command < 3; ++command) {
    for (uint8_t level : {uint8_t{67}, uint8_t{68}}) {
      camsim::CameraOptions o;
      o.battery = level;
      auto cam = plug("KESTO OMNIRA Kite", o);
      output.clear();
      if (command == 0) c->getDeviceInfo();
      if (command == 1) c->execFirmUpdate(image);
      if (command == 2) c->reboot();
      loop.advance(2s);
      const bool low = output.find("BATTERY_LOW\n67\n") != std::string::npos;
      EXPECT_EQ(low, level == 67) << command << " " << output;
      if (level == 67) {
        EXPECT_EQ(ops(*cam).size(), 2u);  // OpenSession and the battery read only
      }
      browser->unplug(cam);
      loop.advance(400s);  // whatever the command still waits for
    }
  }
}

// The comparison is strict: with an image of 1048576 bytes, exactly 3145728 free bytes are refused
// and one byte more is enough.
TEST_F(Firmlift, FreeSpaceMustExceedThreeImagesOnTheOlderModels) {
  struct Case {
    const char* model;
    uint64_t free;
    std::string tail;
  } cases[] = {
      {"KESTO OMNIRA Lark", 3 * kImage, "ERROR\nfreeSpace is not enough(3145728)\n"},
      {"KESTO OMNIRA Lark", 3 * kImage + 1, "OK\n"},
      {"KESTO OMNIRA Wren", 0, "ERROR\nfreeSpace is not enough(0)\n"},
      {"KESTO OMNIRA Kite", 2 * kImage, "TRANSFER OK\n"},  // the newer models skip the check
  };
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.freeSpace = k.free;
    auto cam = plug(k.model, o);
    output.clear();
    c->execFirmUpdate(image);
    loop.advance(5s);
    EXPECT_EQ(output, "UPDATE\n" + k.tail) << k.model << " " << k.free;
    browser->unplug(cam);
    loop.advance(400s);
  }
}

TEST_F(Firmlift, UpdateOfAnOlderModelSendsItsObject) {
  auto cam = plug("KESTO OMNIRA Lark");
  c->execFirmUpdate(image);
  loop.advance(5s);
  EXPECT_EQ(output, "UPDATE\nOK\n");
  // Session, battery, device information, storage IDs and storage information come first, so a
  // failed check ends the run before the camera is in its vendor mode. The two 0x9001 commands
  // then enclose the object information and the object.
  EXPECT_EQ(ops(*cam), (std::vector<uint16_t>{0x1002, 0x1015, 0x1001, 0x1004, 0x1005, 0x9001, 0x100C, 0x100D, 0x9001}));
  const auto& t = cam->model().trace();
  // SendObjectInfo names the storage and then the parent object; 0xFFFFFFFF as the parent means
  // the root of that storage.
  EXPECT_EQ(t[6].params, (std::vector<uint32_t>{0x00010001, 0xFFFFFFFF}));
  EXPECT_EQ(t[6].dataOutLength, 83u);
  // The fixed fields of an ObjectInfo dataset take 52 bytes and byte 52 holds the length of the
  // file name, so byte 53 is the first character.
  EXPECT_EQ(t[6].dataOutHead[53], 'd');  // "dw4_v001.frm"
  EXPECT_EQ(t[7].dataOutLength, kImage);
  EXPECT_EQ(t[8].params.back(), 0u);
  EXPECT_FALSE(browser->isBrowsing());
  // PTP allows one transaction at a time, so each command has to wait for the completion of the
  // one before.
  EXPECT_EQ(cam->maxInFlight, 1);
}

// The limit is 1.11.1, compared number by number: 1.9.0 counts as older although it sorts later as
// text. The Ibis goes straight on even with 1.0.0, so the model matters as well as the version.
TEST_F(Firmlift, OlderKiteFirmwareWaitsSixtySecondsBeforeTheObject) {
  struct Case {
    const char* model;
    const char* version;
    bool waits;
  } cases[] = {{"KESTO OMNIRA Kite", "1.10.2", true},  {"KESTO OMNIRA Kite", "1.9.0", true},
               {"KESTO OMNIRA Kite", "1.11.1", false}, {"KESTO OMNIRA Kite", "1.20.0", false},
               {"KESTO OMNIRA Ibis", "1.0.0", false}};
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.deviceVersion = k.version;
    auto cam = plug(k.model, o);
    c->execFirmUpdate(image);
    loop.advance(1100ms);  // the pause before taking the camera, then the requests up to vendor mode
    EXPECT_EQ(count(*cam, 0x9001), 1u);
    EXPECT_EQ(count(*cam, 0x100C), k.waits ? 0u : 1u) << k.version;
    // The clock now stands at 60.1 seconds. The object is due at about 61, one second of pause
    // plus the 60-second wait, so a waiting camera must still have seen none; the next second
    // takes it past that point.
    loop.advance(59s);
    EXPECT_EQ(count(*cam, 0x100C), k.waits ? 0u : 1u) << k.version;
    loop.advance(1s);
    EXPECT_EQ(count(*cam, 0x100C), 1u) << k.version;
    browser->unplug(cam);
    // The finished transfer has left the controller waiting for a restart. 400 seconds outlast
    // that wait, so the next case starts with an idle controller.
    loop.advance(400s);
  }
}

// The last number of a failure is how often it strikes, with 0 meaning every time. Five refusals
// of SendObject are therefore survived by the sixth attempt, while an endless refusal ends after 1
// + 5 = 6. Each retry starts again from the object information, even when the object itself
// failed. A code of 0 is a camera that does not answer, which is retried; 0x2002 for the object
// information is not.
TEST_F(Firmlift, SendFailuresAreRetriedFiveTimes) {
  struct Case {
    camsim::ScriptedFailure failure;
    std::string tail;
    size_t objectInfos;
  } cases[] = {
      {{0x100D, 0x2015, 0}, "ERROR\nPTPOperationCodeSendObject responseCode:0x2015\n", 6},
      {{0x100D, 0x2015, 5}, "OK\n", 6},
      {{0x100C, 0, 0}, "ERROR\nPTPOperationCodeSendObjectInfo responseCode:0x0000\n", 6},
      {{0x100C, 0x2002, 0}, "ERROR\nPTPOperationCodeSendObjectInfo responseCode:0x2002\n", 1},
  };
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.failures = {k.failure};
    fresh();  // the retry count is per run
    // This camera is never unplugged; the next fresh() brings a browser without devices instead.
    auto cam = plug("KESTO OMNIRA Wren", o);
    output.clear();
    // The blocked time adds up over the whole test, so only the difference belongs to this case:
    // six attempts give five seconds, a single attempt none.
    const auto blockedBefore = loop.blocked();
    c->execFirmUpdate(image);
    loop.advance(20s);
    EXPECT_EQ(output, "UPDATE\n" + k.tail);
    EXPECT_EQ(count(*cam, 0x100C), k.objectInfos);
    // Each retry pauses one second with the loop blocked.
    EXPECT_EQ(loop.blocked() - blockedBefore, std::chrono::seconds(k.objectInfos - 1));
  }
}

TEST_F(Firmlift, NewerModelWaitsForTheRestartedCamera) {
  camsim::CameraOptions o;
  o.versionAfterUpdate = "1.21.0";
  auto cam = plug("KESTO OMNIRA Kite", o);
  c->execFirmUpdate(image);
  loop.advance(3s);
  EXPECT_EQ(output, "UPDATE\nTRANSFER OK\n");
  EXPECT_TRUE(cam->leaving);
  EXPECT_FALSE(browser->isBrowsing());
  // The camera first disappears and only then restarts in the model, so the new version can be
  // read only after it has been plugged in again.
  browser->unplug(cam);
  cam->model().restarted();

  // Back after 40 seconds: the browser has been restarted by the 15-second retry timer meanwhile.
  loop.advance(38s);
  // Read before the camera returns, so it counts just the command's own start and the restarts
  // during the wait.
  const int startsBefore = browser->starts;
  browser->plug(cam);
  loop.advance(3s);
  EXPECT_EQ(output, "UPDATE\nTRANSFER OK\nREBOOT OK\nKESTO\nKESTO OMNIRA Kite\n1.21.0\nOMN00012345\n");
  EXPECT_EQ(ended, 1);
  EXPECT_GE(startsBefore, 2);
  EXPECT_EQ(loop.pendingTimers(), 0u);  // time-out and retry timer both cancelled
  // Well past the reboot limit, to show that a late time-out does not end the command a second
  // time.
  loop.advance(400s);
  EXPECT_EQ(ended, 1);
}

TEST_F(Firmlift, RebootWaitEndsAfterThreeHundredSeconds) {
  auto cam = plug("KESTO OMNIRA Ibis");
  c->execFirmUpdate(image);
  loop.advance(3s);
  browser->unplug(cam);
  // This brings the clock to 320 seconds, where the error must not have come yet; two more seconds
  // must bring it. That fits a transfer ending at about 1 second, 20 seconds after it and then the
  // limit of 300, which is 321.
  loop.advance(20s + 297s);  // the transfer ended about a second after the start
  EXPECT_EQ(output, "UPDATE\nTRANSFER OK\n");
  loop.advance(2s);
  EXPECT_EQ(output, "UPDATE\nTRANSFER OK\nERROR\nDevice reboot timeout.\n");
  EXPECT_EQ(ended, 1);
  // 300 seconds hold 20 periods of 15 seconds.
  EXPECT_GE(browser->starts, 20);  // restarted every 15 seconds meanwhile
}

TEST_F(Firmlift, RebootNeedsAKiteOrNewer) {
  auto wren = plug("KESTO OMNIRA Wren");
  c->reboot();
  loop.advance(2s);
  EXPECT_EQ(output, "REBOOT\nERROR\nNOT OMNIRA Kite\n");
  // The model is judged by the device's name, so a refused camera is not even asked for a session.
  EXPECT_EQ(wren->sessionRequests, 0);
  browser->unplug(wren);

  output.clear();
  auto kite = plug("KESTO OMNIRA Kite");
  c->reboot();
  loop.advance(2s);
  EXPECT_EQ(output, "REBOOT\nOK\n");
  // REBOOT checks the battery but skips the device and storage queries: vendor mode follows
  // directly, then the reboot operation 0x99AF.
  EXPECT_EQ(ops(*kite), (std::vector<uint16_t>{0x1002, 0x1015, 0x9001, 0x99AF}));
}

TEST_F(Firmlift, FailuresAndMissingPieces) {
  struct Case {
    camsim::CameraOptions options;
    std::string tail;
  };
  camsim::CameraOptions noStorage;
  noStorage.storageIDs.clear();
  camsim::CameraOptions rebootFails;
  rebootFails.failures = {{0x99AF, 0x2002, 0}};
  camsim::CameraOptions vendorRefused;
  vendorRefused.failures = {{0x9001, 0x201D, 0}};
  camsim::CameraOptions noBattery;
  noBattery.failures = {{0x1015, 0x200A, 0}};

  // Runs one command on a fresh Kite and returns all it printed. The text is taken after a further
  // 400 seconds, so the comparisons also prove that a failed command prints no time-out later.
  auto once = [&](const camsim::CameraOptions& o, bool reboot) {
    output.clear();
    auto cam = plug("KESTO OMNIRA Kite", o);
    reboot ? c->reboot() : c->execFirmUpdate(image);
    loop.advance(5s);
    browser->unplug(cam);
    loop.advance(400s);
    return output;
  };
  // Without a storage the camera refuses the storage information of ID 0 already.
  EXPECT_EQ(once(noStorage, false), "UPDATE\nERROR\nPTPOperationCodeGetStorageInfo responseCode:0x2008\n");
  EXPECT_EQ(once(rebootFails, true), "REBOOT\nERROR\nPTPOperationCodeReboot responseCode:0x2002\n");
  EXPECT_EQ(once(vendorRefused, false), "UPDATE\nERROR\nPTPOperationCodeSetVeyraVendorMode responseCode:0x201D\n");
  EXPECT_EQ(once(noBattery, false), "UPDATE\nERROR\nPTPOperationCodeGetDevicePropValue responseCode:0x200A\n");
  output.clear();
  c->execFirmUpdate("/nonexistent/image.bin");
  // Checked without moving the clock: an unreadable file is reported before execFirmUpdate()
  // returns.
  EXPECT_EQ(output, "UPDATE\nERROR\nFirm file load error.\n");
}

// Images that cannot be sent are refused before the camera is asked for: an empty one (it left the
// camera in its vendor mode after a long wait), a folder, a device, a FIFO, one too large to announce.
TEST_F(Firmlift, UnusableFirmwareFilesEndWithoutConnecting) {
  const std::string dir = scratch("firmlift_unusable");
  mkdir(dir.c_str(), 0755);
  const std::string empty = dir + "/empty.frm", fifo = dir + "/fifo", huge = dir + "/huge.frm";
  std::ofstream(empty, std::ios::binary).flush();
  // mkfifo fails if the path already exists, so a leftover has to go first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).flush();
  // With the 12-byte container header this size makes exactly 2^32 bytes, one more than the 32-bit
  // length field can hold. Extending the file by truncate writes no data, so the test need not
  // fill 4 GiB.
  ASSERT_EQ(truncate(huge.c_str(), 0x100000000LL - 12), 0);
  plug("KESTO OMNIRA Lark");
  // Plain reading would hang on two of these: /dev/zero has no end, and opening a FIFO for reading
  // blocks until a writer appears. The kind of file therefore has to be checked before its
  // contents.
  for (const std::string& path : {dir, empty, std::string("/dev/zero"), fifo, huge}) {
    output.clear();
    c->execFirmUpdate(path);
    EXPECT_EQ(output, "UPDATE\nERROR\nFirm file load error.\n") << path;
    EXPECT_EQ(c->lastStatus(), "ERROR");
  }
  // A camera is plugged in, yet none of the five commands may start browsing for it, although each
  // of them still reports its end.
  EXPECT_EQ(browser->starts, 0);
  EXPECT_EQ(ended, 5);
  unlink(huge.c_str());
}

// Each dataset is cut off at a different place. The device information has only 2 bytes, the
// storage list announces two IDs (4 + 2 * 4 = 12 bytes) but has 8, and the storage information
// stops at byte 20, inside the free space field at bytes 14 to 21.
TEST_F(Firmlift, MalformedDatasetsAreFailuresOfTheirOwn) {
  struct Case {
    uint16_t op;
    std::vector<uint8_t> data;
    std::string tail;
  } cases[] = {
      {0x1001, {100, 0}, "ERROR\nPTPOperationCodeGetDeviceInfo malformed dataset (2 bytes)\n"},
      {0x1004, {2, 0, 0, 0, 1, 0, 1, 0}, "ERROR\nPTPOperationCodeGetStorageIDs malformed dataset (8 bytes)\n"},
      {0x1005, std::vector<uint8_t>(20, 0), "ERROR\nPTPOperationCodeGetStorageInfo malformed dataset (20 bytes)\n"},
  };
  for (const auto& k : cases) {
    camsim::CameraOptions o;
    o.dataOverrides[k.op] = k.data;
    auto cam = plug("KESTO OMNIRA Lark", o);
    output.clear();
    c->execFirmUpdate(image);
    loop.advance(5s);
    EXPECT_EQ(output, "UPDATE\n" + k.tail);
    EXPECT_EQ(count(*cam, 0x9001), 0u);  // never in the vendor mode
    browser->unplug(cam);
  }
}

// Every command owes a result line: a camera that leaves while its session opens ends the command
// with the connect time-out instead of leaving it waiting for ever.
TEST_F(Firmlift, CameraLeavingWhileTheSessionOpensStillGetsAResult) {
  for (int command = 0; command < 3; ++command) {
    fresh();
    output.clear();
    // Built by hand rather than with plug(), so that the delay is set before the browser knows the
    // camera.
    auto cam = std::make_shared<FakeCamera>(loop, camsim::CameraOptions{});
    cam->openSessionDelay = 3s;
    browser->plug(cam);
    if (command == 0) c->getDeviceInfo();
    if (command == 1) c->execFirmUpdate(image);
    if (command == 2) c->reboot();
    loop.advance(2s);  // the 1-second pause, then the session is asked for
    EXPECT_EQ(cam->sessionRequests, 1);
    // The session was asked for at 1 second and its answer is due at 4. Unplugging at 2 makes the
    // fake drop that answer, so only the 15-second connect time-out, at 2 + 13, can end the
    // command.
    browser->unplug(cam);
    loop.advance(13s);
    const char* words[] = {"GET", "UPDATE", "REBOOT"};
    EXPECT_EQ(output, std::string(words[command]) + "\nERROR\nDevice connect timeout.\n");
    // The counter runs on across fresh(), so it must stand one higher after each command.
    EXPECT_EQ(ended, command + 1);
    loop.advance(400s);
  }
}

// After its restart the camera refuses the session for a while: it is asked again at once rather
// than left until the 300-second time-out.
TEST_F(Firmlift, RestartedCameraRefusingItsSessionIsAskedAgain) {
  camsim::CameraOptions o;
  o.versionAfterUpdate = "1.21.0";
  auto cam = plug("KESTO OMNIRA Ibis", o);
  c->execFirmUpdate(image);
  loop.advance(3s);
  ASSERT_EQ(output, "UPDATE\nTRANSFER OK\n");
  browser->unplug(cam);
  cam->model().restarted();
  // Added only after the update, so the first session opens normally. The next three requests to
  // open one are refused with 0x2019, and the fourth succeeds.
  cam->model().addFailure({0x1002, 0x2019, 3});
  loop.advance(25s);
  // Capturing starts just before the camera returns, so the text checked below comes from the
  // reconnection alone.
  testing::internal::CaptureStderr();
  browser->plug(cam);
  loop.advance(6s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, "UPDATE\nTRANSFER OK\nREBOOT OK\nKESTO\nKESTO OMNIRA Ibis\n1.21.0\nOMN00012345\n");
  EXPECT_NE(err.find("cannot open a session with KESTO OMNIRA Ibis: refused; trying again"), std::string::npos) << err;
  EXPECT_EQ(c->lastStatus(), "REBOOT OK");
}

TEST_F(Firmlift, ConnectTimeOut) {
  c->getDeviceInfo();
  // No camera is plugged in, so the wait runs its full 15 seconds, after which browsing must have
  // stopped too.
  loop.advance(15s);
  EXPECT_EQ(output, "GET\nERROR\nDevice connect timeout.\n");
  EXPECT_FALSE(browser->isBrowsing());
}

// 9 is below 11 by value, and 01 equals 1. A version that is the beginning of the other is the
// smaller one, which makes the empty text older than 1.11.1, and a letter ranks above a digit, as
// in "v2".
TEST(FirmliftVersions, DigitRunsCompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.9.0", "1.11.1", -1}, {"1.10.2", "1.11.1", -1}, {"1.11.1", "1.11.1", 0},
               {"1.20.0", "1.11.1", 1}, {"1.11.01", "1.11.1", 0},  {"1.11", "1.11.1", -1},
               {"", "1.11.1", -1},      {"v2", "1.11.1", 1},       {"1.11.1a", "1.11.1", 1}};
  for (const auto& k : cases) EXPECT_EQ(camera::compareVersions(k.a, k.b), k.order) << k.a << " vs " << k.b;
}

// The index is the device type. Types 0, 1 and 7 share one name, so a type without a file of its
// own still gets a usable text rather than null.
TEST(FirmliftNames, FileNameByDeviceType) {
  const char* names[] = {"mq6_v001.frm", "mq6_v001.frm", "mq7_v121.frm", "dw4_v001.frm",
                         "kc8_v050.frm", "nb2_v001.frm", "fh9_v001.frm", "mq6_v001.frm"};
  for (int t = 0; t < 8; ++t) EXPECT_STREQ(camera::firmwareFilename(t), names[t]) << t;
}

// Names must match exactly: a trailing space turns the Kite into type 0. An unknown name still
// gets a model number, 8500. createMessage() leaves out the second line when its text is empty,
// instead of printing a blank one.
TEST(FirmliftModels, TypeAndModelNumberByName) {
  using camera::PtpDeviceController;
  EXPECT_EQ(PtpDeviceController::getDeviceType("KESTO OMNIRA Ibis"), 6);
  EXPECT_EQ(PtpDeviceController::getModelNumber("KESTO OMNIRA Ibis"), 8560);
  EXPECT_EQ(PtpDeviceController::getDeviceType("KESTO OMNIRA"), 1);
  EXPECT_EQ(PtpDeviceController::getModelNumber("KESTO OMNIRA Tern"), 8510);
  EXPECT_EQ(PtpDeviceController::getDeviceType("KESTO OMNIRA Kite "), 0);
  EXPECT_EQ(PtpDeviceController::getModelNumber("Other"), 8500);
  EXPECT_EQ(PtpDeviceController::createMessage("OK", ""), "OK\n");
  EXPECT_EQ(PtpDeviceController::createMessage("ERROR", "x"), "ERROR\nx\n");
}

}  // namespace
