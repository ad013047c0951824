// The shared session machinery.
#include "camera/controller/ptp_device_controller.h"

#include <algorithm>
#include <cstdio>

#include "camera/ptp/ptp_codes.h"

namespace camera {
namespace {

// Takes one supported camera from the browser, opens a session with it and carries PTP requests to
// it. An added device passes the type and name checks, becomes _camera and is asked for a session;
// refusals are retried with growing pauses while the command's time-out is running. Replies and
// missing cameras alike end in didSendPTPCommand, so a command has one place to continue or fail.
// Callbacks handed to timers, the loop and the camera share the alive_ flag, which the destructor
// clears, and test it before touching the controller.
struct ModelEntry {
  const char* name;
  int type;
  uint16_t modelNumber;
};
constexpr ModelEntry kModels[] = {
    {"KESTO OMNIRA", kTypeOmnira, 8500},    {"KESTO OMNIRA Tern", kTypeTern, 8510},
    {"KESTO OMNIRA Lark", kTypeLark, 8520}, {"KESTO OMNIRA Wren", kTypeWren, 8530},
    {"KESTO OMNIRA Kite", kTypeKite, 8550}, {"KESTO OMNIRA Ibis", kTypeIbis, 8560},
};

}  // namespace

PtpDeviceController::PtpDeviceController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser)
    : loop_(loop), _deviceBrowser(std::move(browser)) {
  _deviceBrowser->setDelegate(this);
}

PtpDeviceController::~PtpDeviceController() {
  *alive_ = false;
  if (_timeoutTimer) _timeoutTimer->invalidate();
  if (_retryConnectTimer) _retryConnectTimer->invalidate();
  cancelOpenRetry();
  // The camera is shared and may outlive this object, so it must not keep the delegate pointer.
  if (_camera) _camera->setDelegate(nullptr);
  connectStop();
  _deviceBrowser->setDelegate(nullptr);
}

// The whole name must match: "KESTO OMNIRA Lark" is not taken for "KESTO OMNIRA", although it
// starts with it.
int PtpDeviceController::getDeviceType(const std::string& name) {
  for (const auto& m : kModels)
    if (name == m.name) return m.type;
  return kTypeUnknown;
}

uint16_t PtpDeviceController::getModelNumber(const std::string& name) {
  const int type = getDeviceType(name);
  for (const auto& m : kModels)
    if (m.type == type) return m.modelNumber;
  // Unknown names, the empty one included, get the same number as "KESTO OMNIRA".
  return 8500;
}

std::string PtpDeviceController::createMessage(const std::string& status, const std::string& message) {
  return message.empty() ? status + "\n" : status + "\n" + message + "\n";
}

std::string PtpDeviceController::operationMessage(const char* name,
                                                  const std::optional<ptp::PTPOperationResponse>& response) {
  char text[96];
  // A missing response is printed as 0x0000, and text beyond 95 characters is cut off.
  std::snprintf(text, sizeof text, "PTPOperationCode%s responseCode:0x%04X", name,
                response ? response->responseCode() : 0);
  return text;
}

std::string PtpDeviceController::malformedMessage(const char* name, size_t bytes) {
  return "PTPOperationCode" + std::string(name) + " malformed dataset (" + std::to_string(bytes) + " bytes)";
}

void PtpDeviceController::connectStart() {
  if (!_deviceBrowser->isBrowsing()) _deviceBrowser->start();
}

void PtpDeviceController::connectStop() {
  if (_deviceBrowser->isBrowsing()) _deviceBrowser->stop();
}

// Ends a command: pending session retries are dropped and the browser is stopped if the subclass
// wants that, before the listener is told.
void PtpDeviceController::cleanup() {
  _commandActive = false;
  cancelOpenRetry();
  if (stopsBrowserOnCleanup()) connectStop();
  if (onEventOccurred) onEventOccurred();
}

void PtpDeviceController::armConnectTimeout(Duration d) {
  // One time-out exists at a time; arming again replaces the old one and starts the full duration
  // anew.
  invalidateTimeout();
  _timeoutTimer = loop_.schedule(d, false, [this, alive = alive_] {
    if (*alive) timeoutDeviceBrowser();
  });
}

void PtpDeviceController::invalidateTimeout() {
  if (_timeoutTimer && _timeoutTimer->isValid()) _timeoutTimer->invalidate();
}

void PtpDeviceController::timeoutDeviceBrowser() {
  invalidateTimeout();
  if (_retryConnectTimer && _retryConnectTimer->isValid()) _retryConnectTimer->invalidate();
  _retryConnectTimer.reset();
  // Retries are cancelled before the result is written, so no new session attempt follows a
  // command that has already timed out.
  cancelOpenRetry();
  writeResult("ERROR", timeoutMessage());
  cleanup();
}

void PtpDeviceController::didAddDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (!device->isCamera()) return;
  if (getDeviceType(device->name()) == kTypeUnknown) return;
  takeDevice(device);
}

void PtpDeviceController::takeDevice(const std::shared_ptr<CameraDevice>& device) {
  // The first suitable camera is kept; others are ignored until it is removed.
  if (_camera || !device->canAcceptPTPCommands()) return;
  _camera = device;
  _camera->setDelegate(this);
  // A newly taken camera starts again from the short pause, whatever the previous one had reached.
  openRetryPause_ = kOpenRetryPause;
  requestSession();
}

void PtpDeviceController::requestSession() {
  if (!_camera) return;
  // Set before the request, so that a failure reported during the call itself could still change
  // it.
  sessionOpening_ = true;
  _camera->requestOpenSession();
}

void PtpDeviceController::cancelOpenRetry() {
  if (!openRetryTimer_) return;
  openRetryTimer_->invalidate();
  openRetryTimer_.reset();
  sessionOpening_ = false;  // it was only waiting for its next try
}

void PtpDeviceController::didOpenSessionWithError(CameraDevice& device, const std::string& reason) {
  // A late report from a camera that is no longer the current one must not disturb the present
  // session.
  if (_camera.get() != &device) return;
  // Only while the command's time-out runs: it bounds the retries, and a camera that keeps
  // refusing ends the command with the time-out's result.
  const bool retry = _timeoutTimer && _timeoutTimer->isValid();
  std::fprintf(stderr, "cannot open a session with %s: %s%s\n", device.name().c_str(), reason.c_str(),
               retry ? "; trying again" : "");
  // Must come before the assignment below, because cancelling a pending retry sets sessionOpening_
  // to false.
  cancelOpenRetry();
  sessionOpening_ = retry;  // a session still on its way: a new command waits for it
  if (!retry) return;
  openRetryTimer_ = loop_.schedule(openRetryPause_, false, [this, alive = alive_] {
    if (!*alive) return;
    // The fired timer is dropped first, so a later cancelOpenRetry() does not mistake it for a
    // waiting retry and clear sessionOpening_ during the new attempt.
    openRetryTimer_.reset();
    requestSession();
  });
  // Doubled after use: starting from p, the pauses are p, 2p, 4p and so on up to
  // kOpenRetryMaxPause.
  openRetryPause_ = std::min<Duration>(openRetryPause_ * 2, kOpenRetryMaxPause);
}

void PtpDeviceController::didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (device != _camera) return;
  // Detached before the reference is released, since the browser's side may still hold the device.
  _camera->setDelegate(nullptr);
  _camera.reset();
  sessionOpening_ = false;
  cancelOpenRetry();
  // The connect time-out keeps running: a camera that leaves while its session opens gets no
  // further callback, and the command still owes its result.
  if (onDeviceDisconnected) onDeviceDisconnected();
}

void PtpDeviceController::sendRequest(uint16_t code, std::vector<uint32_t> params, ptp::DataOut outData) {
  ptp::PTPOperationRequest request;
  request.setOperationCode(code);
  request.setNumberOfParameters(static_cast<uint16_t>(params.size()));
  const size_t n = std::min<size_t>(params.size(), ptp::PTPOperationRequest::kMaxParameters);
  void (ptp::PTPOperationRequest::*setters[])(uint32_t) = {
      &ptp::PTPOperationRequest::setParameter1, &ptp::PTPOperationRequest::setParameter2,
      &ptp::PTPOperationRequest::setParameter3, &ptp::PTPOperationRequest::setParameter4,
      &ptp::PTPOperationRequest::setParameter5};
  for (size_t i = 0; i < n; ++i) (request.*setters[i])(params[i]);
  // Kept as a copy, because outData itself is moved into the camera's request below.
  _setOutData = outData;
  if (!_camera) {
    // The camera left between two steps: the request fails like one it never answered.
    loop_.post([this, request, alive = alive_] {
      if (*alive) didSendPTPCommand(request, {}, std::nullopt);
    });
    return;
  }
  _camera->requestSendPTPCommand(
      request.commandBuffer(), std::move(outData),
      [this, request, alive = alive_](std::vector<uint8_t> inData, std::optional<std::vector<uint8_t>> raw) {
        // The captured flag is shared and thus outlives the controller, so it can be tested even
        // when `this` is gone.
        if (!*alive) return;
        std::optional<ptp::PTPOperationResponse> response;
        if (raw) response = ptp::PTPOperationResponse::initWithData(*raw);
        didSendPTPCommand(request, std::move(inData), response);
      });
}

bool PtpDeviceController::succeeded(const std::optional<ptp::PTPOperationResponse>& response, bool wantsData,
                                    const std::vector<uint8_t>& inData) {
  // An OK code is not enough for a request that should return data: with wantsData set, an empty
  // payload counts as failure.
  return response && response->responseCode() == ptp::kRespOK && (!wantsData || !inData.empty());
}

void PtpDeviceController::ptp_setVeyraVendorMode(uint32_t on) {
  // With a Lark attached the second parameter is 8520; without a camera the empty name yields
  // 8500, and sendRequest() then reports the failure.
  const uint32_t model = _camera ? getModelNumber(_camera->name()) : getModelNumber({});
  sendRequest(ptp::kOpSetVeyraVendorMode, {ptp::kVendorModeSelector, model, on});
}

void PtpDeviceController::ptp_getDeviceInfo() { sendRequest(ptp::kOpGetDeviceInfo, {}); }

}  // namespace camera
