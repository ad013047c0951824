// The simulated camera's PTP side: it answers operations the way an OMNIRA camera does (device
// information, storage, battery, API versions, plug-ins, vendor mode, firmware objects, reboot) and
// can be scripted to fail, stay silent or be slow. Transport-free: the USB emulation and the
// controller tests both drive it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace camsim {

struct PluginRecord {
  uint32_t handle = 0;
  std::string name, package, version;
  uint8_t type = 0, running = 0, foreground = 0, boot = 0, force = 0;
  std::string commands;
};

// A scripted answer: the operation `op` gets `response` (0 = no response at all) `count` times
// (0 = always), after which it behaves normally.
struct ScriptedFailure {
  uint16_t op = 0;
  uint16_t response = 0;
  unsigned count = 0;
};

struct CameraOptions {
  std::string model = "KESTO OMNIRA Kite";  // the USB product string
  std::string manufacturer = "KESTO";
  std::string deviceVersion = "1.20.0";
  std::string versionAfterUpdate;  // DeviceVersion once a firmware update rebooted the camera
  std::string serial = "OMN00012345";
  uint8_t battery = 100;
  std::vector<uint32_t> storageIDs{0x00010001};
  uint64_t freeSpace = 8ull << 30;
  std::vector<uint8_t> apiVersions{1, 0, 2, 0, 3, 0, 4, 0};
  std::vector<PluginRecord> plugins;
  std::array<uint32_t, 3> orders{1, 0xFFFFFFFF, 0xFFFFFFFF};
  std::vector<ScriptedFailure> failures;
  std::optional<std::vector<uint8_t>> deviceInfoOverride;  // raw DeviceInfo bytes to send instead
  // Raw data-in bytes sent instead of the dataset an operation would send (with an OK response).
  std::map<uint16_t, std::vector<uint8_t>> dataOverrides;
  unsigned delayMs = 0;  // every answer comes this much later
  bool rebootLeavesAfterUpdate = true;

  CameraOptions();
};

// What the camera answers to one operation.
struct Reply {
  std::optional<std::vector<uint8_t>> data;  // data-in phase
  uint16_t code = 0;                          // 0: no response container at all
  std::vector<uint32_t> params;
  bool leaveAfter = false;  // the camera restarts after answering
};

// One operation as the camera saw it, for the tests' checks.
struct TraceEntry {
  uint16_t op = 0;
  std::vector<uint32_t> params;
  uint64_t dataOutLength = 0;
  uint64_t dataOutHash = 0;          // FNV-1a 64 of the data-out payload
  std::vector<uint8_t> dataOutHead;  // the first 512 bytes of the payload
  uint16_t answered = 0;
};

class CameraModel {
public:
  explicit CameraModel(CameraOptions options);

  static bool hasDataOut(uint16_t op);
  // A command container arrived (already validated as one).
  void command(uint16_t op, uint32_t transactionID, std::vector<uint32_t> params);
  // Payload bytes of the data-out phase, in order, in any number of pieces.
  void dataOut(std::span<const uint8_t> bytes);
  // The command (and its data-out phase, if any) is complete: the answer.
  Reply finish();
  uint32_t transactionID() const { return tid_; }
  // The camera came back from a restart.
  void restarted();
  // Scripts one more failure from now on (a camera that misbehaves only after a restart).
  void addFailure(ScriptedFailure f) { o_.failures.push_back(f); }

  const CameraOptions& options() const { return o_; }
  const std::vector<TraceEntry>& trace() const { return trace_; }
  static std::string format(const TraceEntry& e);

  static std::vector<uint8_t> buildDeviceInfo(const std::string& manufacturer, const std::string& model,
                                              const std::string& version, const std::string& serial);

private:
  Reply answer(TraceEntry& e);
  std::optional<uint16_t> scripted(uint16_t op);

  CameraOptions o_;
  bool sessionOpen_ = false;
  bool vendorMode_ = false;
  bool updated_ = false;
  std::optional<uint32_t> pendingObjectSize_;
  uint32_t tid_ = 0;
  TraceEntry current_;
  std::vector<TraceEntry> trace_;
  std::map<uint16_t, unsigned> failuresUsed_;
};

// The vendor-mode selector the camera accepts (the tools' constant).
constexpr uint32_t kSelector = 0x4B455354;

}  // namespace camsim
