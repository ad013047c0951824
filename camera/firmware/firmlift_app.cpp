// Firmlift's application delegate: the command line and the end of the program after the result.
#include "camera/firmware/firmlift_app.h"

#include <cstdio>
#include <string>

#include "camera/controller/event_loop.h"
#include "camera/controller/usb_device_browser.h"
#include "camera/firmware/firmlift_controller.h"
#include "camera/ptp/usb_handles.h"

namespace camera {

int runFirmlift(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  const std::string command = argc > 1 ? argv[1] : "";
  const bool known = command == "GET" || command == "REBOOT" || (command == "UPDATE" && argc > 2);
  if (!known) return 2;  // nothing starts, nothing is printed

  std::unique_ptr<ptp::UsbContext> usb;
  try {
    usb = std::make_unique<ptp::UsbContext>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  EventLoop loop;
  loop.attachUsb(usb->get());
  FirmliftController controller(loop, std::make_unique<UsbDeviceBrowser>(loop, usb->get()));
  bool observing = true;
  controller.onEventOccurred = [&] {
    if (!observing) return;
    observing = false;
    loop.stop();
  };
  if (command == "GET") controller.getDeviceInfo();
  else if (command == "REBOOT") controller.reboot();
  else controller.execFirmUpdate(argv[2]);
  if (observing) loop.run();
  const std::string& status = controller.lastStatus();
  return status == "OK" || status == "REBOOT OK" ? 0 : 1;
}

}  // namespace camera
