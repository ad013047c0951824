// The device browser over libusb: hot-plug arrivals and departures (and the devices present at
// start) of devices with a Still Image interface, each named by its USB product string.
#pragma once

#include <map>
#include <memory>

#include "camera/controller/camera_device.h"
#include "camera/controller/scheduler.h"
#include "camera/ptp/usb_handles.h"

namespace camera {

class UsbCameraDevice;

class UsbDeviceBrowser final : public DeviceBrowser {
public:
  UsbDeviceBrowser(Scheduler& loop, libusb_context* ctx);
  ~UsbDeviceBrowser() override;

  void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
  void start() override;
  void stop() override;
  bool isBrowsing() const override { return browsing_; }

private:
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self);
  void arrived(const ptp::UsbDeviceRef& dev);
  void left(libusb_device* dev);

  Scheduler& loop_;
  libusb_context* ctx_;
  DeviceBrowserDelegate* delegate_ = nullptr;
  bool browsing_ = false;
  libusb_hotplug_callback_handle hotplug_{};
  std::map<libusb_device*, std::shared_ptr<UsbCameraDevice>> devices_;
  std::map<libusb_device*, bool> seenSinceStart_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace camera
