// What the controllers see of the camera-device service: a browser that reports cameras as they
// come and go, and a camera that opens a session and exchanges one PTP request at a time. Every
// callback arrives on the main loop. USB is one implementation; tests bring their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/ptp/usb_transport.h"

namespace camera {

class CameraDevice;

class CameraDeviceDelegate {
public:
  virtual ~CameraDeviceDelegate() = default;
  virtual void deviceDidBecomeReady(CameraDevice& device) = 0;
  // The session did not open: `reason` says why (a refusal with its response code, no answer, an
  // interface that cannot be claimed). Nothing more follows until the session is asked for again.
  virtual void didOpenSessionWithError(CameraDevice& device, const std::string& reason) = 0;
};

class CameraDevice {
public:
  // Called once per request with the data-in payload (empty when none) and the response container
  // as received (none when the camera did not answer).
  using Completion = std::function<void(std::vector<uint8_t> inData, std::optional<std::vector<uint8_t>> response)>;

  virtual ~CameraDevice() = default;
  virtual const std::string& name() const = 0;
  // The device is of the camera type (it has a Still Image interface).
  virtual bool isCamera() const = 0;
  // The device has the bulk pipes a PTP session needs.
  virtual bool canAcceptPTPCommands() const = 0;
  virtual void setDelegate(CameraDeviceDelegate* delegate) = 0;
  // Opens the session; the delegate's deviceDidBecomeReady follows when it is open, its
  // didOpenSessionWithError when it is not.
  virtual void requestOpenSession() = 0;
  virtual void requestSendPTPCommand(std::vector<uint8_t> command, ptp::DataOut outData, Completion done) = 0;
};

class DeviceBrowserDelegate {
public:
  virtual ~DeviceBrowserDelegate() = default;
  virtual void didAddDevice(const std::shared_ptr<CameraDevice>& device, bool moreComing) = 0;
  virtual void didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) = 0;
};

class DeviceBrowser {
public:
  virtual ~DeviceBrowser() = default;
  virtual void setDelegate(DeviceBrowserDelegate* delegate) = 0;
  // Starting reports the devices already present, then every arrival and departure.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isBrowsing() const = 0;
};

}  // namespace camera
