// The camera session shared by Addonist and Firmlift: finding the camera, opening the session, the
// connect time-out, sending one PTP request at a time and dispatching its completion, the model
// table, the vendor-mode switch and the result message. Each tool derives its own controller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/controller/camera_device.h"
#include "camera/controller/scheduler.h"
#include "camera/ptp/ptp_containers.h"
#include "camera/ptp/ptp_datasets.h"

namespace camera {

using namespace std::chrono_literals;

// Device types by model, ordered: the tools compare them (below 5, at most 4).
enum DeviceType : int { kTypeUnknown = 0, kTypeOmnira = 1, kTypeTern, kTypeLark, kTypeWren, kTypeKite, kTypeIbis };

class PtpDeviceController : public DeviceBrowserDelegate, public CameraDeviceDelegate {
public:
  static constexpr Duration kConnectTimeout = 15s;
  // A refused session is asked for again after this pause, doubling up to kOpenRetryMaxPause, for
  // as long as the command's time-out runs.
  static constexpr Duration kOpenRetryPause = 250ms;
  static constexpr Duration kOpenRetryMaxPause = 2s;

  PtpDeviceController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser);
  ~PtpDeviceController() override;
  PtpDeviceController(const PtpDeviceController&) = delete;
  PtpDeviceController& operator=(const PtpDeviceController&) = delete;

  // The notifications of the session, delivered as calls on the main loop.
  std::function<void()> onEventOccurred;       // "OMNIRAPtpEventOccurred": a command has ended
  std::function<void()> onDeviceDisconnected;  // "OMNIRAPtpDeviceDisconnected"

  void connectStart();
  void connectStop();
  virtual void cleanup();

  static int getDeviceType(const std::string& name);
  static uint16_t getModelNumber(const std::string& name);
  static std::string createMessage(const std::string& status, const std::string& message);
  // "PTPOperationCode<name> responseCode:0x%04X", with 0 when there was no response.
  static std::string operationMessage(const char* name, const std::optional<ptp::PTPOperationResponse>& response);
  // An operation the camera answered OK with data that cannot be read:
  // "PTPOperationCode<name> malformed dataset (<n> bytes)".
  static std::string malformedMessage(const char* name, size_t bytes);

  // Browser and device callbacks.
  void didAddDevice(const std::shared_ptr<CameraDevice>& device, bool moreComing) override;
  void didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) override;
  void didOpenSessionWithError(CameraDevice& device, const std::string& reason) override;

protected:
  // A command is running from its start until its cleanup; a camera that becomes ready outside a
  // command (it came back after the result) is left alone.
  bool _commandActive = false;

  // Arms the one-shot connect time-out (replacing a pending one).
  void armConnectTimeout(Duration d = kConnectTimeout);
  void invalidateTimeout();
  virtual void timeoutDeviceBrowser();
  // Takes `device` as the camera in session when none is held and it can take PTP commands.
  void takeDevice(const std::shared_ptr<CameraDevice>& device);
  // Asks the camera in session for its session (again).
  void requestSession();
  // The camera's session has been asked for and has not answered yet, or will be asked for again.
  bool sessionOpening_ = false;

  // One request: code, parameters and the data-out block (none when the operation has none). The
  // completion comes back through didSendPTPCommand with the request as context.
  void sendRequest(uint16_t code, std::vector<uint32_t> params, ptp::DataOut outData = nullptr);
  virtual void didSendPTPCommand(const ptp::PTPOperationRequest& request, std::vector<uint8_t> inData,
                                 std::optional<ptp::PTPOperationResponse> response) = 0;
  // OK response, and data when the operation has a data-in phase.
  static bool succeeded(const std::optional<ptp::PTPOperationResponse>& response, bool wantsData,
                        const std::vector<uint8_t>& inData);

  void ptp_setVeyraVendorMode(uint32_t on);
  void ptp_getDeviceInfo();

  virtual void writeResult(const std::string& status, const std::string& message = {}) = 0;
  // Per-tool hooks of the shared callbacks.
  virtual bool stopsBrowserOnCleanup() const { return true; }
  virtual std::string timeoutMessage() const { return "Device connect timeout."; }

  Scheduler& loop_;
  std::shared_ptr<CameraDevice> _camera;
  std::unique_ptr<DeviceBrowser> _deviceBrowser;
  int _mode = -1;
  std::shared_ptr<Timer> _timeoutTimer;
  std::shared_ptr<Timer> _retryConnectTimer;
  uint32_t _retryCount = 0;
  ptp::DataOut _byteData;
  ptp::DataOut _setOutData;
  std::optional<ptp::PTPDeviceInfo> _deviceInfo;

private:
  void cancelOpenRetry();

  std::shared_ptr<Timer> openRetryTimer_;
  Duration openRetryPause_ = kOpenRetryPause;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace camera
