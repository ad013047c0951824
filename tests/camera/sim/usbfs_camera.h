// The simulated camera on the USB side: answers the usbdevfs requests libusb makes on the camera's
// device node (URB submit, reap and discard, control requests) through libumockdev's ioctl
// handler, and turns the bulk pipes into PTP containers for the CameraModel.
#pragma once

#include <umockdev.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera_model.h"

namespace camsim {

// Endpoints of the simulated Still Image interface.
constexpr uint8_t kBulkIn = 0x81, kBulkOut = 0x02, kInterruptIn = 0x83;

class UsbfsCamera {
public:
  // `onLeave` runs (on the umockdev worker thread) when the camera decides to restart.
  UsbfsCamera(CameraModel& model, std::mutex& modelMutex, uint16_t maxPacket, std::function<void()> onLeave,
              std::function<void(const TraceEntry&)> onTrace);
  ~UsbfsCamera();
  UsbfsCamera(const UsbfsCamera&) = delete;
  UsbfsCamera& operator=(const UsbfsCamera&) = delete;

  UMockdevIoctlBase* handler() const { return handler_; }
  // The device left the bus: every further request fails with ENODEV.
  void unplug();
  // When a command with this operation code arrives, the camera leaves the bus instead of answering
  // (`onUnplug` runs on the umockdev worker thread, the model lock held).
  void unplugAt(uint16_t op, std::function<void()> onUnplug) {
    unplugOp_ = op;
    onUnplug_ = std::move(onUnplug);
  }

private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;    // the usbdevfs_urb, resolved (owned reference)
    UMockdevIoctlData* buffer = nullptr;  // its data buffer, resolved (not owned)
    bool leaveWhenReaped = false;          // the camera restarts once the host has this URB
  };

  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  gboolean ioctl(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlData* data, UMockdevIoctlClient* client);
  void control(Urb& u);
  void bulkOut(const uint8_t* p, size_t n);
  void containerReady();
  void serveIn();
  void completeUrb(Urb& u, int status, size_t actual);
  void queueContainer(uint16_t type, uint16_t code, const std::vector<uint32_t>& params,
                      const std::vector<uint8_t>& payload);

  CameraModel& model_;
  std::mutex& m_;
  uint16_t maxPacket_;
  std::function<void()> onLeave_;
  std::function<void(const TraceEntry&)> onTrace_;
  UMockdevIoctlBase* handler_;
  bool gone_ = false;
  uint16_t unplugOp_ = 0;
  std::function<void()> onUnplug_;

  // Bulk-out side: the container being received.
  std::vector<uint8_t> header_;
  uint32_t containerLength_ = 0;
  uint32_t containerReceived_ = 0;
  bool inData_ = false;      // receiving a data container's payload
  bool awaitingData_ = false;  // a command with a data-out phase came; its data container is next
  uint16_t currentOp_ = 0;

  // Bulk-in side: whole containers waiting to go out, and the zero-length packets between them.
  struct Outgoing {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    bool stall = false;  // no response: the pipe stalls instead
  };
  std::deque<Outgoing> inQueue_;
  bool zlpPending_ = false;
  bool transferEnded_ = false;
  gint64 readyAt_ = 0;
  bool leaveAfterSent_ = false;

  std::deque<Urb> pendingIn_;
  std::deque<Urb> reapable_;
};

}  // namespace camsim
