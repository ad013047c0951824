// The shared session machinery.
#include "camera/controller/ptp_device_controller.h"

#include <cstdio>

#include "camera/ptp/ptp_codes.h"

namespace camera {
namespace {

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
  if (_camera) _camera->setDelegate(nullptr);
  connectStop();
  _deviceBrowser->setDelegate(nullptr);
}

int PtpDeviceController::getDeviceType(const std::string& name) {
  for (const auto& m : kModels)
    if (name == m.name) return m.type;
  return kTypeUnknown;
}

uint16_t PtpDeviceController::getModelNumber(const std::string& name) {
  const int type = getDeviceType(name);
  for (const auto& m : kModels)
    if (m.type == type) return m.modelNumber;
  return 8500;
}

std::string PtpDeviceController::createMessage(const std::string& status, const std::string& message) {
  return message.empty() ? status + "\n" : status + "\n" + message + "\n";
}

std::string PtpDeviceController::operationMessage(const char* name,
                                                  const std::optional<ptp::PTPOperationResponse>& response) {
  char text[96];
  std::snprintf(text, sizeof text, "PTPOperationCode%s responseCode:0x%04X", name,
                response ? response->responseCode() : 0);
  return text;
}

void PtpDeviceController::connectStart() {
  if (!_deviceBrowser->isBrowsing()) _deviceBrowser->start();
}

void PtpDeviceController::connectStop() {
  if (_deviceBrowser->isBrowsing()) _deviceBrowser->stop();
}

void PtpDeviceController::cleanup() {
  _commandActive = false;
  if (stopsBrowserOnCleanup()) connectStop();
  if (onEventOccurred) onEventOccurred();
}

void PtpDeviceController::armConnectTimeout(Duration d) {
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
  writeResult("ERROR", timeoutMessage());
  cleanup();
}

void PtpDeviceController::didAddDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (!device->isCamera()) return;
  if (getDeviceType(device->name()) == kTypeUnknown) return;
  takeDevice(device);
}

void PtpDeviceController::takeDevice(const std::shared_ptr<CameraDevice>& device) {
  if (_camera || !device->canAcceptPTPCommands()) return;
  _camera = device;
  _camera->setDelegate(this);
  _camera->requestOpenSession();
}

void PtpDeviceController::didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (device != _camera) return;
  _camera->setDelegate(nullptr);
  _camera.reset();
  if (onDeviceDisconnected) onDeviceDisconnected();
  if (!keepsTimeoutOnRemoval()) invalidateTimeout();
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
        if (!*alive) return;
        std::optional<ptp::PTPOperationResponse> response;
        if (raw) response = ptp::PTPOperationResponse::initWithData(*raw);
        didSendPTPCommand(request, std::move(inData), response);
      });
}

bool PtpDeviceController::succeeded(const std::optional<ptp::PTPOperationResponse>& response, bool wantsData,
                                    const std::vector<uint8_t>& inData) {
  return response && response->responseCode() == ptp::kRespOK && (!wantsData || !inData.empty());
}

void PtpDeviceController::ptp_setVeyraVendorMode(uint32_t on) {
  const uint32_t model = _camera ? getModelNumber(_camera->name()) : getModelNumber({});
  sendRequest(ptp::kOpSetVeyraVendorMode, {ptp::kVendorModeSelector, model, on});
}

void PtpDeviceController::ptp_getDeviceInfo() { sendRequest(ptp::kOpGetDeviceInfo, {}); }

}  // namespace camera
