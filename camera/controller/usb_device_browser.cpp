// libusb hot-plug and the USB camera device: product-string naming, session opening (OpenSession),
// and PTP requests through the bulk transport, with completions on the main loop.
#include "camera/controller/usb_device_browser.h"

#include <cstdio>

#include "camera/ptp/byte_reader.h"
#include "camera/ptp/ptp_codes.h"
#include "camera/ptp/ptp_containers.h"

namespace camera {

// Turns libusb hot-plug events into cameras the controllers can use, and carries PTP requests to
// them. onHotplug only notes and posts; arrived() and left() then run on the loop, keep devices_
// up to date and tell the browser's delegate. arrived() opens the USB device, but its interface is
// claimed only when requestOpenSession first runs, which also creates the transport and sends
// OpenSession. Commands need that transport, so a session must be requested before the first one.
// devices_ outlives stop(), so a later start() reports a camera it already knows as the same
// object.
class UsbCameraDevice final : public CameraDevice, public std::enable_shared_from_this<UsbCameraDevice> {
public:
  UsbCameraDevice(Scheduler& loop, ptp::UsbDeviceRef dev, ptp::UsbDeviceHandle handle,
                  std::optional<ptp::StillImageInterface> iface, std::string name)
      : loop_(loop), dev_(std::move(dev)), handle_(std::move(handle)), iface_(iface), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  bool isCamera() const override { return iface_.has_value(); }
  bool canAcceptPTPCommands() const override { return iface_ && iface_->bulkIn && iface_->bulkOut; }
  void setDelegate(CameraDeviceDelegate* delegate) override { delegate_ = delegate; }

  // Can be called again after a failure: a failed claim leaves handle_ in place for another try,
  // and once the transport exists only OpenSession is sent again.
  void requestOpenSession() override {
    if (gone_) return reportOpenError("the camera has left the bus");
    if (!transport_) {
      const int rc = handle_ ? handle_.claim(iface_->interfaceNumber) : LIBUSB_ERROR_NO_DEVICE;
      if (rc != 0) return reportOpenError(std::string("cannot claim the camera's interface: ") + libusb_error_name(rc));
      transport_ = std::make_unique<ptp::UsbPtpTransport>(
          std::move(handle_), *iface_, [&loop = loop_](std::function<void()> fn) { loop.post(std::move(fn)); });
    }
    ptp::PTPOperationRequest open;
    open.setOperationCode(ptp::kOpOpenSession);
    open.setNumberOfParameters(1);
    open.setParameter1(1);
    // The answer can arrive after the browser has dropped this device, so the completion holds a
    // weak reference and does nothing when the object is gone.
    std::weak_ptr<UsbCameraDevice> weak = shared_from_this();
    const bool sent = transport_->transact(open.commandBuffer(), nullptr, [weak](ptp::TransactionResult r) {
      auto self = weak.lock();
      if (!self) return;
      auto response = r.response ? ptp::PTPOperationResponse::initWithData(*r.response) : std::nullopt;
      if (!response) return self->openError("OpenSession got no answer");
      const uint16_t code = response->responseCode();
      // A session that is already open serves as well as a new one, so asking twice ends in ready
      // and not in an error.
      if (code != ptp::kRespOK && code != ptp::kRespSessionAlreadyOpen) {
        char text[64];
        std::snprintf(text, sizeof text, "OpenSession refused with response code 0x%04X", code);
        return self->openError(text);
      }
      if (self->delegate_) self->delegate_->deviceDidBecomeReady(*self);
    });
    if (!sent) reportOpenError("a request is still in flight");
  }

  // A request that is not accepted still gets its `done`, from a posted call with no data and no
  // response. The caller thus hears of it after this method has returned, as it would of a failed
  // transfer.
  void requestSendPTPCommand(std::vector<uint8_t> command, ptp::DataOut outData, Completion done) override {
    if (!transport_ || gone_ || !transport_->transact(std::move(command), std::move(outData),
                                                      [done](ptp::TransactionResult r) {
                                                        done(std::move(r.dataIn), std::move(r.response));
                                                      })) {
      loop_.post([done] { done({}, std::nullopt); });
    }
  }

  // Later open requests end in an error and later commands in an empty completion; the transport
  // stays until the object is destroyed.
  void markGone() { gone_ = true; }

private:
  void openError(const std::string& reason) {
    if (delegate_) delegate_->didOpenSessionWithError(*this, reason);
  }
  // From inside requestOpenSession: the delegate hears of it on the loop, as of any other outcome.
  void reportOpenError(std::string reason) {
    std::weak_ptr<UsbCameraDevice> weak = shared_from_this();
    loop_.post([weak, reason = std::move(reason)] {
      if (auto self = weak.lock()) self->openError(reason);
    });
  }

  Scheduler& loop_;
  ptp::UsbDeviceRef dev_;
  ptp::UsbDeviceHandle handle_;
  std::optional<ptp::StillImageInterface> iface_;
  std::string name_;
  // Not owned. It is read when an outcome is delivered, so setDelegate(nullptr) also silences an
  // OpenSession answer still on its way.
  CameraDeviceDelegate* delegate_ = nullptr;
  std::unique_ptr<ptp::UsbPtpTransport> transport_;
  bool gone_ = false;
};

UsbDeviceBrowser::UsbDeviceBrowser(Scheduler& loop, libusb_context* ctx) : loop_(loop), ctx_(ctx) {}

// Calls still queued on the loop hold the browser as a bare pointer; the cleared flag makes them
// skip it.
UsbDeviceBrowser::~UsbDeviceBrowser() {
  *alive_ = false;
  stop();
}

void UsbDeviceBrowser::start() {
  if (browsing_) return;
  browsing_ = true;
  // onHotplug fills this again during the registration below, so it has to be emptied before that;
  // the search for stale devices relies on it.
  seenSinceStart_.clear();
  // The devices present now are reported from inside the registration; arrivals are handled on
  // the loop, where synchronous requests (the product string) are allowed.
  libusb_hotplug_register_callback(
      ctx_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
      &UsbDeviceBrowser::onHotplug, this, &hotplug_);
  // Devices known from an earlier browse that are not there any more have left meanwhile.
  std::vector<libusb_device*> stale;
  for (auto& [dev, camera] : devices_)
    if (!seenSinceStart_.count(dev)) stale.push_back(dev);
  // With A known and only B attached, arrived(B) is posted before left(A). The pointer serves only
  // as a map key, and left() does nothing if the entry is gone by then.
  for (auto* dev : stale) loop_.post([this, dev, alive = alive_] {
      if (*alive) left(dev);
    });
}

void UsbDeviceBrowser::stop() {
  if (!browsing_) return;
  browsing_ = false;
  libusb_hotplug_deregister_callback(ctx_, hotplug_);
}

int LIBUSB_CALL UsbDeviceBrowser::onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                           void* selfp) {
  auto* self = static_cast<UsbDeviceBrowser*>(selfp);
  ptp::UsbDeviceRef ref(dev);
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    self->seenSinceStart_[dev] = true;
    self->loop_.post([self, ref, alive = self->alive_] {
      // An arrival still queued when browsing stops is dropped, while a departure is handled
      // either way, so that devices_ does not keep a camera that has left.
      if (*alive && self->browsing_) self->arrived(ref);
    });
  } else {
    self->loop_.post([self, ref, alive = self->alive_] {
      if (*alive) self->left(ref.get());
    });
  }
  // Zero keeps the callback registered; libusb removes it on 1.
  return 0;
}

void UsbDeviceBrowser::arrived(const ptp::UsbDeviceRef& dev) {
  // A known device skips the opening and goes straight to the delegate, as happens after stop()
  // and start().
  auto known = devices_.find(dev.get());
  if (known == devices_.end()) {
    auto iface = ptp::findStillImageInterface(dev.get());
    if (!iface) return;  // not a camera: never opened
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev.get(), &desc) != 0) return;
    ptp::UsbDeviceHandle handle;
    // A failed open stores nothing, so the next reported arrival of the device starts from the
    // beginning.
    int rc = handle.open(dev.get());
    if (rc != 0) {
      std::fprintf(stderr, "cannot open USB device %d-%d: %s\n", libusb_get_bus_number(dev.get()),
                   libusb_get_device_address(dev.get()), libusb_error_name(rc));
      return;
    }
    // One byte less than the buffer is offered, so the last zero remains as terminator. Without a
    // readable product string the name stays empty and the camera is still reported.
    unsigned char product[256] = {};
    std::string name;
    if (desc.iProduct &&
        libusb_get_string_descriptor_ascii(handle.get(), desc.iProduct, product, sizeof product - 1) > 0)
      name = reinterpret_cast<const char*>(product);
    known = devices_.emplace(dev.get(), std::make_shared<UsbCameraDevice>(loop_, dev, std::move(handle), iface,
                                                                         std::move(name)))
                .first;
  }
  if (delegate_) delegate_->didAddDevice(known->second, false);
}

// Devices that arrived() turned down are not in the map and end here. The local pointer keeps the
// camera alive past the erase, and it is marked gone before the delegate hears of it, so a request
// made from that callback already fails.
void UsbDeviceBrowser::left(libusb_device* dev) {
  auto it = devices_.find(dev);
  if (it == devices_.end()) return;
  auto camera = it->second;
  devices_.erase(it);
  camera->markGone();
  if (delegate_) delegate_->didRemoveDevice(camera, false);
}

}  // namespace camera
