// libusb wrappers and the search for a camera's Still Image interface.
#include "camera/ptp/usb_handles.h"

#include <stdexcept>
#include <string>

namespace ptp {

// Ties the libusb context and an open device to object lifetimes, and finds the interface to talk
// to. A caller needs findStillImageInterface for the interface number, then open, then claim;
// reset undoes the last two in reverse order and also runs from the destructor.
UsbContext::UsbContext() {
  int rc = libusb_init(&ctx_);
  if (rc != 0) throw std::runtime_error(std::string("libusb_init: ") + libusb_error_name(rc));
}

UsbContext::~UsbContext() {
  if (ctx_) libusb_exit(ctx_);
}

std::optional<StillImageInterface> findStillImageInterface(libusb_device* dev) {
  libusb_config_descriptor* config = nullptr;
  // A device without an active configuration is still examined, through its first configuration
  // descriptor.
  if (libusb_get_active_config_descriptor(dev, &config) != 0 &&
      libusb_get_config_descriptor(dev, 0, &config) != 0)
    return std::nullopt;
  std::optional<StillImageInterface> found;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& alt = iface.altsetting[a];
      if (alt.bInterfaceClass != LIBUSB_CLASS_IMAGE || alt.bInterfaceSubClass != 1 || alt.bInterfaceProtocol != 1)
        continue;
      // Starts afresh for each alternate setting, so endpoints of two settings are not mixed.
      StillImageInterface s;
      s.interfaceNumber = alt.bInterfaceNumber;
      s.altSetting = alt.bAlternateSetting;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        if (type == LIBUSB_TRANSFER_TYPE_BULK && in) {
          s.bulkIn = ep.bEndpointAddress;
          s.maxPacketIn = ep.wMaxPacketSize ? ep.wMaxPacketSize : 512;
        } else if (type == LIBUSB_TRANSFER_TYPE_BULK) {
          s.bulkOut = ep.bEndpointAddress;
          s.maxPacketOut = ep.wMaxPacketSize ? ep.wMaxPacketSize : 512;
        } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
          s.interruptIn = ep.bEndpointAddress;
        }
      }
      // Address 0 is the control endpoint, so 0 here means not found. Both bulk pipes are
      // required, the interrupt pipe is optional.
      if (s.bulkIn && s.bulkOut) found = s;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

int UsbDeviceHandle::open(libusb_device* dev) {
  // Gives up the device held before, whose handle libusb_open would otherwise overwrite and leak.
  reset();
  return libusb_open(dev, &h_);
}

int UsbDeviceHandle::claim(int interfaceNumber) {
  if (!h_) return LIBUSB_ERROR_INVALID_PARAM;
  // Lets libusb detach a kernel driver on claim and reattach it on release. Platforms without this
  // feature return an error, which is ignored so that the claim is still tried.
  libusb_set_auto_detach_kernel_driver(h_, 1);
  int rc = libusb_claim_interface(h_, interfaceNumber);
  if (rc == 0) claimed_ = interfaceNumber;
  return rc;
}

void UsbDeviceHandle::reset() {
  if (!h_) return;
  // Must come before the close, which ends the handle. Interface 0 is valid, so -1 marks none
  // claimed.
  if (claimed_ >= 0) libusb_release_interface(h_, claimed_);
  libusb_close(h_);
  h_ = nullptr;
  claimed_ = -1;
}

}  // namespace ptp
