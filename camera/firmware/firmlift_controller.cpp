// Firmlift's commands on the shared session.
#include "camera/firmware/firmlift_controller.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "camera/ptp/ptp_codes.h"

namespace camera {
namespace {

// Carries out GET, UPDATE and REBOOT as a chain of PTP requests, each sent after the one before
// has been answered. A command prints its word, connects, and reads the battery level once the
// camera is ready; didSendPTPCommand then picks the next step from the operation just answered and
// _mode. An update goes on through device information, storage checks and the vendor mode to the
// object transfer, and for Kite and Ibis it then waits for the restarted camera. Results are
// written before cleanup(), so lastStatus() is set when the command ends.
void writeStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Walks both texts together. For "1.9.0" and "1.11.1" the "1" and "." match, then the run "9" is
// shorter than "11", which gives -1. Runs are never converted to integers, so long ones cannot
// overflow. "1.01" and "1.1" give 0.
int compareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;  // leading zeros do not change the value
      while (js + 1 < je && b[js] == '0') ++js;
      // With leading zeros skipped, the longer run is the larger number, and runs of equal length
      // compare correctly as text.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      if (int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // Also reached when only one side is a digit; the byte values decide then.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // The shared part matched, so the text with something left over is the larger: "1.11" comes
  // before "1.11.1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The default covers kTypeOmnira as well as an unknown type.
const char* firmwareFilename(int deviceType) {
  switch (deviceType) {
    case kTypeTern: return "mq7_v121.frm";
    case kTypeLark: return "dw4_v001.frm";
    case kTypeWren: return "kc8_v050.frm";
    case kTypeKite: return "nb2_v001.frm";
    case kTypeIbis: return "fh9_v001.frm";
    default: return "mq6_v001.frm";
  }
}

FirmliftController::FirmliftController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser)
    : PtpDeviceController(loop, std::move(browser)), out(writeStdout) {}

// Timer calls hold their own copy of the alive_ pointer, so they can still read the flag after the
// controller is gone and return without touching it.
FirmliftController::~FirmliftController() {
  *alive_ = false;
  if (pauseTimer_) pauseTimer_->invalidate();
}

void FirmliftController::start(Mode mode) {
  _mode = mode;
  _commandActive = true;
  // Indexed by Mode. The third word is empty because WAIT_REBOOT is entered in reconect(), not
  // through start().
  static const char* words[] = {"GET", "UPDATE", "", "REBOOT"};
  out(std::string(words[mode]) + "\n");  // createLogFile: the command word, on standard output only
}

void FirmliftController::getDeviceInfo() {
  start(GET);
  armConnectTimeout();
  connectStart();
}

void FirmliftController::reboot() {
  start(REBOOT);
  armConnectTimeout();
  connectStart();
}

void FirmliftController::execFirmUpdate(const std::string& path) {
  start(UPDATE);
  // The file is opened before connecting, so a bad path ends the command without involving the
  // camera.
  if (!loadFirm(path)) {
    writeResult("ERROR", "Firm file load error.");
    return cleanup();
  }
  armConnectTimeout();
  connectStart();
}

bool FirmliftController::loadFirm(const std::string& path) {
  _byteData.reset();
  // The image stays on disk and is read as it is sent. An empty one would leave the camera in its
  // vendor mode with nothing to install; the object size is announced in 32 bits.
  std::string why;
  _byteData = ptp::FileDataOut::open(path, why);
  if (!_byteData) std::fprintf(stderr, "cannot send the firmware file %s: %s\n", path.c_str(), why.c_str());
  return _byteData != nullptr;
}

void FirmliftController::writeResult(const std::string& status, const std::string& message) {
  lastStatus_ = status;
  out(createMessage(status, message));
}

void FirmliftController::failMalformed(const char* opName, size_t bytes) {
  writeResult("ERROR", malformedMessage(opName, bytes));
  cleanup();
}

void FirmliftController::fail(const char* opName, const std::optional<ptp::PTPOperationResponse>& response) {
  writeResult("ERROR", operationMessage(opName, response));
  cleanup();
}

std::string FirmliftController::timeoutMessage() const {
  return _mode == WAIT_REBOOT ? "Device reboot timeout." : "Device connect timeout.";
}

void FirmliftController::didAddDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (!device->isCamera() || !_commandActive) return;
  const int type = getDeviceType(device->name());
  if (type == kTypeUnknown) return;
  // Models up to kTypeWren are turned down before a session is opened. The connect time-out goes
  // first, so that it cannot add a second result.
  if (_mode == REBOOT && type <= kTypeWren) {
    invalidateTimeout();
    writeResult("ERROR", "NOT OMNIRA Kite");
    return cleanup();
  }
  // The camera needs a moment after it appears before it takes a session.
  std::weak_ptr<CameraDevice> weak = device;
  pauseTimer_ = loop_.schedule(1s, false, [this, weak, alive = alive_] {
    // Only a weak reference waits out the pause: a camera that has been released meanwhile is not
    // taken.
    auto d = weak.lock();
    if (*alive && d) takeDevice(d);
  });
}

void FirmliftController::deviceDidBecomeReady(CameraDevice& device) {
  sessionOpening_ = false;
  invalidateTimeout();
  if (!_commandActive) return;
  // Left armed, this timer would stop and restart the connection under the running session.
  if (_mode == WAIT_REBOOT && _retryConnectTimer) {
    _retryConnectTimer->invalidate();
    _retryConnectTimer.reset();
  }
  deviceType_ = getDeviceType(device.name());
  sendRequest(ptp::kOpGetDevicePropValue, {ptp::kPropBatteryLevel});
}

// Needs _deviceInfo to be set; its caller has just checked that.
std::string FirmliftController::deviceTexts() const {
  return _deviceInfo->Manufacturer + "\n" + _deviceInfo->Model + "\n" + _deviceInfo->DeviceVersion + "\n" +
         _deviceInfo->SerialNumber;
}

void FirmliftController::didSendPTPCommand(const ptp::PTPOperationRequest& request, std::vector<uint8_t> inData,
                                           std::optional<ptp::PTPOperationResponse> response) {
  switch (request.operationCode()) {
    case ptp::kOpGetDevicePropValue:
      if (!succeeded(response, true, inData)) return fail("GetDevicePropValue", response);
      // succeeded() was asked for data as well, so there is a first byte to read. A level of 67
      // ends the command with "BATTERY_LOW"; 68 goes on.
      _batteryLevel = inData[0];
      if (_batteryLevel < kMinBatteryLevel) {
        writeResult("BATTERY_LOW", std::to_string(_batteryLevel));
        return cleanup();
      }
      if (_mode == REBOOT) return ptp_setVeyraVendorMode(1);
      return ptp_getDeviceInfo();

    case ptp::kOpGetDeviceInfo:
      if (!succeeded(response, true, inData)) return fail("GetDeviceInfo", response);
      _deviceInfo = ptp::parseDeviceInfo(inData);
      if (!_deviceInfo) return failMalformed("GetDeviceInfo", inData.size());
      if (_mode == GET || _mode == WAIT_REBOOT) {
        writeResult(_mode == GET ? "OK" : "REBOOT OK", deviceTexts());
        return cleanup();
      }
      return sendRequest(ptp::kOpGetStorageIDs, {});

    case ptp::kOpGetStorageIDs: {
      if (!succeeded(response, true, inData)) return fail("GetStorageIDs", response);
      auto ids = ptp::parseU32Array(inData);
      if (!ids) return failMalformed("GetStorageIDs", inData.size());
      // Only the first storage is used. An empty list gives 0, which sendObjectInfoStep refuses if
      // the sequence gets that far.
      _storageID = ids->empty() ? 0 : ids->front();
      return sendRequest(ptp::kOpGetStorageInfo, {_storageID});
    }

    case ptp::kOpGetStorageInfo: {
      if (!succeeded(response, true, inData)) return fail("GetStorageInfo", response);
      auto free = ptp::parseStorageFreeSpace(inData);
      if (!free) return failMalformed("GetStorageInfo", inData.size());
      // The cast comes before the product, so it is computed in 64 bits. A 20,000,000-byte image
      // needs more than 60,000,000 bytes free; exactly that much is refused. Kite and Ibis skip
      // this test.
      const uint64_t needed = 3 * static_cast<uint64_t>(_byteData ? _byteData->size() : 0);
      if (deviceType_ <= kTypeWren && *free <= needed) {
        char text[64];
        std::snprintf(text, sizeof text, "freeSpace is not enough(%llu)", static_cast<unsigned long long>(*free));
        writeResult("ERROR", text);
        return cleanup();
      }
      return ptp_setVeyraVendorMode(1);
    }

    case ptp::kOpSetVeyraVendorMode:
      if (!succeeded(response, false, inData)) return fail("SetVeyraVendorMode", response);
      // The same operation is answered twice in an update. The request's parameter tells the
      // switch-on before the transfer from the switch-off after it.
      if (request.parameter3() == 1) {
        if (_mode == REBOOT) return sendRequest(ptp::kOpReboot, {});
        return sendObjectInfoStep();
      }
      if (deviceType_ <= kTypeWren) {
        writeResult("OK");
        return cleanup();
      }
      // An interim result: the command goes on, and a further one follows when the camera is back
      // or the wait fails.
      writeResult("TRANSFER OK");
      return checkV29Update(kRebootPause);

    case ptp::kOpSendObjectInfo:
      if (!succeeded(response, false, inData)) return sendFailed("SendObjectInfo", response);
      pauseTimer_ = loop_.schedule(1s, false, [this, alive = alive_] {
        if (!*alive) return;
        std::fprintf(stderr, "data Length %lld\n", static_cast<long long>(_byteData->size()));
        sendRequest(ptp::kOpSendObject, {}, _byteData);
      });
      return;

    case ptp::kOpSendObject:
      if (!succeeded(response, false, inData)) return sendFailed("SendObject", response);
      return ptp_setVeyraVendorMode(0);

    case ptp::kOpReboot:
      if (!succeeded(response, false, inData)) return fail("Reboot", response);
      writeResult("OK");
      return cleanup();

    default:
      return;
  }
}

void FirmliftController::sendObjectInfoStep() {
  if (_storageID == 0) {
    writeResult("ERROR", "ptp_sendObjectInfo_firmonly _storageID == 0");
    return cleanup();
  }
  if (!_byteData) {
    writeResult("ERROR", "ptp_sendObjectInfo_firmonly _byteData == NULL");
    return cleanup();
  }
  // "1.9.0" waits, "1.11.1" does not. Retries come through here too, so they wait again.
  if (deviceType_ == kTypeKite && _deviceInfo && compareVersions(_deviceInfo->DeviceVersion, "1.11.1") < 0) {
    // Older Kite firmware needs this long after entering the vendor mode before it takes an object.
    pauseTimer_ = loop_.schedule(kOldKiteWait, false, [this, alive = alive_] {
      if (*alive) sendObjectInfoNow();
    });
    return;
  }
  sendObjectInfoNow();
}

// The camera is given the file name for its model, whatever the local file is called.
// sendObjectInfoStep has already ruled out a missing storage or image.
void FirmliftController::sendObjectInfoNow() {
  auto info = ptp::buildFirmwareObjectInfo(_storageID, static_cast<uint32_t>(_byteData->size()),
                                           firmwareFilename(deviceType_));
  auto data = ptp::bytesDataOut(std::move(*info));
  std::fprintf(stderr, "data Length %lld\n", static_cast<long long>(data->size()));
  sendRequest(ptp::kOpSendObjectInfo, {_storageID, 0xFFFFFFFFu}, data);
}

void FirmliftController::sendFailed(const char* opName, const std::optional<ptp::PTPOperationResponse>& response) {
  // A failed SendObject also starts over from SendObjectInfo, since the object needs its
  // information sent first. Both steps share _retryCount: five repeats are allowed, and the sixth
  // failure is reported.
  const bool retryable = !response || response->responseCode() == ptp::kRespNoValidObjectInfo;
  if (retryable && _retryCount < kMaxSendRetries) {
    ++_retryCount;
    loop_.sleepBlocking(1s);
    return sendObjectInfoStep();
  }
  fail(opName, response);
}

void FirmliftController::checkV29Update(Duration pause) {
  if (_timeoutTimer) _timeoutTimer->invalidate();
  _timeoutTimer.reset();
  connectStop();
  // The camera restarts now; its session does not survive, so it is taken up anew when it is back.
  if (_camera) _camera->setDelegate(nullptr);
  // takeDevice() accepts a camera only when none is held, so the old one has to go before the
  // restarted one can be taken.
  _camera.reset();
  pauseTimer_ = loop_.schedule(pause, false, [this, alive = alive_] {
    if (*alive) reconect();
  });
}

void FirmliftController::reconect() {
  // Set before connecting, so that arrivals and the time-out message already belong to the wait.
  _mode = WAIT_REBOOT;
  connectStart();
  armConnectTimeout(kRebootTimeout);
  _retryConnectTimer = loop_.schedule(kRetryConnectInterval, false, [this, alive = alive_] {
    if (*alive) retryConnect();
  });
}

// Each round arms the next 15-second timer, and deviceDidBecomeReady cancels it. No new time-out
// is armed here: the 300 seconds from reconect() cover all rounds together.
void FirmliftController::retryConnect() {
  connectStop();
  connectStart();
  _retryConnectTimer = loop_.schedule(kRetryConnectInterval, false, [this, alive = alive_] {
    if (*alive) retryConnect();
  });
}

}  // namespace camera
