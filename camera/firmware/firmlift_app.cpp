// Firmlift's application delegate: the command line and the end of the program after the result.
#include "camera/firmware/firmlift_app.h"

#include <cstdio>
#include <string>

#include "camera/controller/event_loop.h"
#include "camera/controller/usb_device_browser.h"
#include "camera/firmware/firmlift_controller.h"
#include "camera/firmware/firmlift_exit.h"
#include "camera/ptp/usb_handles.h"
#include "lib/version/version.h"

namespace camera {
namespace {

// Runs one camera command per process and turns its outcome into the exit code. Help, version and
// unusable command lines are settled before USB is touched. Otherwise the controller starts the
// command, the loop runs until onEventOccurred reports its end, and the last status picks the code
// returned.
constexpr const char* kUsage =
    "Usage: Firmlift GET                 device information\n"
    "       Firmlift UPDATE image.frm    send a firmware image (needs battery >= 68 %)\n"
    "       Firmlift REBOOT              restart a Kite or Ibis\n"
    "Updates the firmware of a KESTO OMNIRA camera over USB.\n"
    "  --version   print the version and exit\n"
    "  --help, -h  this text\n";

}  // namespace

int runFirmlift(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && command == "--version") {
    std::printf("Firmlift %.*s\n", static_cast<int>(omnira::kVersion.size()), omnira::kVersion.data());
    return kFirmliftDone;
  }
  if (argc == 2 && (command == "--help" || command == "-h")) {
    std::fputs(kUsage, stdout);
    return kFirmliftDone;
  }
  // GET and REBOOT ignore further arguments; UPDATE without a file is refused, so argv[2] exists
  // when it is used below.
  const bool known = command == "GET" || command == "REBOOT" || (command == "UPDATE" && argc > 2);
  if (!known) {
    // Nothing starts and standard output stays silent (the viewer reads it); the reason goes to
    // standard error.
    if (command == "UPDATE")
      std::fputs("Firmlift: UPDATE needs the firmware file (see Firmlift --help)\n", stderr);
    else
      std::fprintf(stderr, "Firmlift: not a command: %s (see Firmlift --help)\n", command.empty() ? "(none)" : command.c_str());
    return kFirmliftRefused;
  }

  std::unique_ptr<ptp::UsbContext> usb;
  try {
    usb = std::make_unique<ptp::UsbContext>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kFirmliftNoUsb;
  }
  // Locals are destroyed in reverse order: the controller with its browser, then the loop, and
  // last the USB context that both of them use.
  EventLoop loop;
  loop.attachUsb(usb->get());
  FirmliftController controller(loop, std::make_unique<UsbDeviceBrowser>(loop, usb->get()));
  // A command can end before the loop runs, as when execFirmUpdate cannot load its file. The flag
  // is then already false and run() is skipped, since no later event would stop it.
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
  // An update whose last status is "TRANSFER OK" counts as an error: Kite and Ibis must also reach
  // "REBOOT OK". "BATTERY_LOW" is an error too.
  return status == "OK" || status == "REBOOT OK" ? kFirmliftDone : kFirmliftError;
}

}  // namespace camera
