// Owning wrappers of the libusb objects the camera tools hold: the library context, a device
// reference, an open device handle with its claimed interface, and an asynchronous transfer.
#pragma once

#include <libusb.h>

#include <memory>
#include <optional>

namespace ptp {

class UsbContext {
public:
  UsbContext();  // throws std::runtime_error when libusb cannot start
  ~UsbContext();
  UsbContext(const UsbContext&) = delete;
  UsbContext& operator=(const UsbContext&) = delete;
  libusb_context* get() const { return ctx_; }

private:
  libusb_context* ctx_ = nullptr;
};

class UsbDeviceRef {
public:
  UsbDeviceRef() = default;
  explicit UsbDeviceRef(libusb_device* dev) : dev_(dev ? libusb_ref_device(dev) : nullptr) {}
  ~UsbDeviceRef() { reset(); }
  UsbDeviceRef(const UsbDeviceRef& o) : UsbDeviceRef(o.dev_) {}
  UsbDeviceRef& operator=(const UsbDeviceRef& o) {
    if (this != &o) {
      reset();
      dev_ = o.dev_ ? libusb_ref_device(o.dev_) : nullptr;
    }
    return *this;
  }
  libusb_device* get() const { return dev_; }
  void reset() {
    if (dev_) libusb_unref_device(dev_);
    dev_ = nullptr;
  }

private:
  libusb_device* dev_ = nullptr;
};

// The Still Image interface of a PTP camera: class 6, subclass 1, protocol 1, with its bulk pipes.
struct StillImageInterface {
  int interfaceNumber = 0;
  int altSetting = 0;
  uint8_t bulkIn = 0;
  uint8_t bulkOut = 0;
  uint8_t interruptIn = 0;
  uint16_t maxPacketIn = 512;
  uint16_t maxPacketOut = 512;
};
std::optional<StillImageInterface> findStillImageInterface(libusb_device* dev);

class UsbDeviceHandle {
public:
  UsbDeviceHandle() = default;
  ~UsbDeviceHandle() { reset(); }
  UsbDeviceHandle(UsbDeviceHandle&& o) noexcept : h_(o.h_), claimed_(o.claimed_) {
    o.h_ = nullptr;
    o.claimed_ = -1;
  }
  UsbDeviceHandle& operator=(UsbDeviceHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      claimed_ = o.claimed_;
      o.h_ = nullptr;
      o.claimed_ = -1;
    }
    return *this;
  }
  UsbDeviceHandle(const UsbDeviceHandle&) = delete;
  UsbDeviceHandle& operator=(const UsbDeviceHandle&) = delete;

  // Opens the device; returns a libusb error code (0 on success).
  int open(libusb_device* dev);
  int claim(int interfaceNumber);
  libusb_device_handle* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset();

private:
  libusb_device_handle* h_ = nullptr;
  int claimed_ = -1;
};

struct UsbTransferDeleter {
  void operator()(libusb_transfer* t) const { libusb_free_transfer(t); }
};
using UsbTransfer = std::unique_ptr<libusb_transfer, UsbTransferDeleter>;

}  // namespace ptp
