// Addonist's camera session: the plug-in commands (handles, information, settings, install,
// uninstall, slot order, ADB switch, device information, API versions) and their results, as text
// in a result file and on standard output, or as one JSON line each.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "camera/controller/ptp_device_controller.h"

namespace camera {

// The install command is selected by this word in place of a readable one.
inline constexpr const char* kInstallWord = "6f6d6e6972612d706c7567696e2d696e";

// Integer value of a word the way the viewer's platform parses it: optional blanks and sign, then
// leading decimal digits; no digits gives 0; out-of-range values saturate.
int32_t intValue(const std::string& word);

// Why the result file at `path` may not be written (one line), or nothing: any regular file is
// replaced (through links), a character device (/dev/null, a terminal) is written into, a folder,
// block device, FIFO or socket never.
std::string resultFileRefusal(const std::string& path);

// A plug-in handle word: the unsigned 32-bit decimal number GETHANDLES prints, and nothing else.
std::optional<uint32_t> handleValue(const std::string& word);

// Why the words of a command (its word count already right) can only be a mistake: a handle that is
// not a handle, SETADB other than 0 or 1, more than three slots. Empty when they can be sent.
std::string commandProblem(const std::vector<std::string>& words);

// The three slot handles of SETORDERS from the handle words (−1 for an empty slot).
std::array<int32_t, 3> pluginOrderSlots(const std::vector<std::string>& handleWords);

class AddonistController final : public PtpDeviceController {
public:
  enum Mode { GETHANDLES = 0, GETINFO, GETORDERS, INSTALL, UNINSTALL, SETINFO, SETORDERS, SETADB, GET, GETAPIVERSIONS };

  AddonistController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser);

  std::optional<std::string> outputFilePath;
  bool keepSession = false;
  bool jsonFormat = false;
  // Where results go; standard output unless a test says otherwise.
  std::function<void(const std::string&)> out;

  // The status word of the last command's result ("OK", "ERROR"), empty before one.
  const std::string& lastStatus() const { return lastStatus_; }

  // Runs the command the words name; false when they name none, or when its arguments are refused
  // (then refusal() says why; nothing was written and no camera is waited for).
  bool processCommand(const std::vector<std::string>& words);
  const std::string& refusal() const { return refusal_; }

  void getDeviceInfo();
  void getPluginHandles();
  void getApiVersions();
  void getPluginInfo(const std::string& handle);
  void execSetInfo(const std::string& handle, const std::string& boot, const std::string& force,
                   const std::string& commands);
  void execPluginInstall(const std::string& path);
  void execPluginUninstall(const std::string& handle);
  void execSetAdb(const std::string& number);
  void getPluginOrders();
  void execSetOrders(const std::vector<std::string>& handles);

  void cleanup() override;
  void deviceDidBecomeReady(CameraDevice& device) override;
  void didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) override;

private:
  void begin(Mode mode);
  void connect();
  void createLogFile();
  void writeResult(const std::string& status, const std::string& message = {}) override;
  void writeJson(const std::string& line);
  // Text format: appended to the result file made for this command (if any) and printed.
  void writeText(const std::string& text);
  void fail(const char* opName, const std::optional<ptp::PTPOperationResponse>& response);
  void failMalformed(const char* opName, size_t bytes);
  void timeoutDeviceBrowser() override;
  bool stopsBrowserOnCleanup() const override { return !keepSession; }
  void didSendPTPCommand(const ptp::PTPOperationRequest& request, std::vector<uint8_t> inData,
                         std::optional<ptp::PTPOperationResponse> response) override;
  void reportHandles(const std::vector<uint32_t>& handles);
  void reportPluginInfo(const ptp::PTPPluginInfo& info);
  void reportOrders(const ptp::PTPOperationResponse& response);
  void reportDeviceInfo(const ptp::PTPDeviceInfo& info);
  void reportApiVersions(const std::vector<uint16_t>& numbers);

  uint32_t _handleId = 0;
  uint32_t _status = 0;
  std::array<int32_t, 3> _pruginOrderIds{-1, -1, -1};
  std::optional<ptp::PTPPluginInfo> _pluginInfo;
  bool sessionReady_ = false;
  std::string lastStatus_;
  std::string refusal_;
  // The file this command's results go to: the result file, through links, once it was replaced.
  std::optional<std::string> resultFile_;
};

}  // namespace camera
