// Firmlift's camera session: device information, the firmware update (storage checks, object
// transfer with retries, and for the newer models the wait for the camera to come back) and reboot.
#pragma once

#include <functional>
#include <string>

#include "camera/controller/ptp_device_controller.h"

namespace camera {

// Version texts compared with runs of digits taken by numeric value: "1.9.0" < "1.11.1".
int compareVersions(const std::string& a, const std::string& b);
// The firmware's file name on the camera, by device type.
const char* firmwareFilename(int deviceType);

class FirmliftController final : public PtpDeviceController {
public:
  enum Mode { GET = 0, UPDATE = 1, WAIT_REBOOT = 2, REBOOT = 3 };
  static constexpr uint8_t kMinBatteryLevel = 68;
  static constexpr uint32_t kMaxSendRetries = 5;
  static constexpr Duration kRebootPause = 20s;
  static constexpr Duration kRebootTimeout = 300s;
  static constexpr Duration kRetryConnectInterval = 15s;
  static constexpr Duration kOldKiteWait = 60s;

  FirmliftController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser);

  // The status word of the command's last result ("OK", "ERROR", ...), empty before one.
  const std::string& lastStatus() const { return lastStatus_; }

  std::function<void(const std::string&)> out;

  void getDeviceInfo();
  void execFirmUpdate(const std::string& path);
  void reboot();

  void didAddDevice(const std::shared_ptr<CameraDevice>& device, bool moreComing) override;
  void deviceDidBecomeReady(CameraDevice& device) override;

private:
  void start(Mode mode);
  bool loadFirm(const std::string& path);
  void writeResult(const std::string& status, const std::string& message = {}) override;
  void fail(const char* opName, const std::optional<ptp::PTPOperationResponse>& response);
  void failMalformed(const char* opName, size_t bytes);
  std::string timeoutMessage() const override;
  void didSendPTPCommand(const ptp::PTPOperationRequest& request, std::vector<uint8_t> inData,
                         std::optional<ptp::PTPOperationResponse> response) override;
  void sendObjectInfoStep();
  void sendObjectInfoNow();
  void sendFailed(const char* opName, const std::optional<ptp::PTPOperationResponse>& response);
  void checkV29Update(Duration pause);
  void reconect();
  void retryConnect();
  std::string deviceTexts() const;

  uint32_t _storageID = 0;
  uint8_t _batteryLevel = 0;
  int deviceType_ = kTypeUnknown;
  std::string lastStatus_;
  std::shared_ptr<Timer> pauseTimer_;  // the run-loop waits of 1, 20 and 60 seconds
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
  ~FirmliftController() override;
};

}  // namespace camera
