// ptp-camsim: runs a program against a simulated OMNIRA camera on a simulated USB bus.
//
//   ptp-camsim [--model NAME] [camera options] -- PROGRAM ARGS...
//
// The camera lives in a umockdev test bed: its sysfs entry and device node are simulated, and the
// program (started under libumockdev's preload library) reaches it through unmodified libusb.
// The exit status is the program's.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_model.h"
#include "usbfs_camera.h"

namespace {

// Runs a child program against a simulated USB camera from a GLib main loop. main() first restarts
// itself under the preload wrapper if needed, turns the options into camera and bus settings,
// plugs the camera in, spawns the child and loops until it exits. Plugging, unplugging and
// restarting are one-shot timer or idle callbacks that share one Bus through their pointer
// argument. A restart is an unplug followed by a delayed plug-in under a new address, with the
// same camera model kept throughout.
const char* kUsage =
    "usage: ptp-camsim [options] -- PROGRAM [ARGS...]\n"
    "  --model NAME            USB product string (default \"KESTO OMNIRA Kite\")\n"
    "  --version TEXT          DeviceVersion (default 1.20.0)\n"
    "  --version-after TEXT    DeviceVersion after a firmware update restarted the camera\n"
    "  --serial TEXT           SerialNumber\n"
    "  --battery N             battery level 0-100\n"
    "  --free BYTES            free space of the storage\n"
    "  --no-storage            report no storage\n"
    "  --api-versions HEX      GetDevicePropValue 0xD828 value as hex bytes\n"
    "  --no-plugins            no plug-ins installed\n"
    "  --orders A,B,C          plug-in slot handles (hex or decimal)\n"
    "  --fail OP:RESP[:COUNT]  answer OP with RESP (\"none\": no response) COUNT times (0: always)\n"
    "  --device-info HEX       send these bytes as DeviceInfo\n"
    "  --delay-ms N            every answer comes N ms late\n"
    "  --absent                no camera on the bus at start\n"
    "  --appear-ms N           the camera is plugged in N ms after the start\n"
    "  --unplug-ms N           the camera is unplugged N ms after the start\n"
    "  --unplug-at OP          the camera is unplugged, unanswered, when operation OP first arrives\n"
    "  --reboot-ms N           a restarting camera is back after N ms (default 1500)\n"
    "  --stay-away             a restarting camera never comes back\n"
    "  --max-packet N          bulk packet size (default 512)\n"
    "  --trace FILE            append one line per PTP operation to FILE\n";

// Base 0 accepts both 0x99AF and 100; text that is no number gives 0.
uint32_t number(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

// Reads two digits per byte and ignores an odd last one: "01020" gives 01 02.
std::vector<uint8_t> hexBytes(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Lives in main() for the whole run, since the callbacks keep plain pointers to it. The model and
// mutex are borrowed from main() too, while the cameras are owned here.
struct Bus {
  UMockdevTestbed* testbed = nullptr;
  camsim::CameraModel* model = nullptr;
  std::mutex* mutex = nullptr;
  uint16_t maxPacket = 512;
  // The address the next plug-in will get.
  int devnum = 2;
  std::string syspath;
  std::unique_ptr<camsim::UsbfsCamera> camera;
  std::vector<std::unique_ptr<camsim::UsbfsCamera>> retired;  // unplugged; clients may still ask
  guint rebootMs = 1500;
  uint16_t unplugAt = 0;
  bool stayAway = false;
  FILE* trace = nullptr;
  GMainLoop* loop = nullptr;
  // Stays 1 unless childExited() stores the child's own status.
  int exitStatus = 1;
};

std::vector<uint8_t> descriptors(uint16_t maxPacket) {
  const uint8_t lo = static_cast<uint8_t>(maxPacket), hi = static_cast<uint8_t>(maxPacket >> 8);
  // The device descriptor takes 18 bytes. The configuration's total of 39 is 9 + 9 + 3 * 7, so
  // another endpoint must raise both that total and the endpoint count of 3. The vendor and
  // product IDs, 0x05A5 and 0x8550, low byte first, must match the text in plugIn().
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xA5, 0x05, 0x50, 0x85, 0x00, 0x01, 1, 2, 3, 1,
          9, 2, 39, 0, 1, 1, 0, 0xC0, 50,
          9, 4, 0, 0, 3, 6, 1, 1, 0,
          7, 5, camsim::kBulkIn, 2, lo, hi, 0,
          7, 5, camsim::kBulkOut, 2, lo, hi, 0,
          7, 5, camsim::kInterruptIn, 3, 8, 0, 10};
}

// Declared ahead because the calls form a circle: plugIn() arranges restart(), which schedules
// comeBack(), which calls plugIn().
void plugIn(Bus& bus);

gboolean comeBack(gpointer p) {
  auto& bus = *static_cast<Bus*>(p);
  {
    std::lock_guard lock(*bus.mutex);
    // Done before the plug-in, so the returning camera starts without a session or vendor mode and
    // already reports its new version.
    bus.model->restarted();
  }
  plugIn(bus);
  return G_SOURCE_REMOVE;
}

gboolean unplug(gpointer p) {
  auto& bus = *static_cast<Bus*>(p);
  // A timer, a restart and --unplug-at can each ask for this; whichever comes second finds no
  // camera and does nothing.
  if (!bus.camera) return G_SOURCE_REMOVE;
  bus.camera->unplug();
  // The event names the device by its path, so it is sent while the entry still exists.
  umockdev_testbed_uevent(bus.testbed, bus.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(bus.testbed, bus.syspath.c_str());
  // Keeps the object alive and leaves `bus.camera` null, which is what the check at the top relies
  // on.
  bus.retired.push_back(std::move(bus.camera));
  return G_SOURCE_REMOVE;
}

gboolean restart(gpointer p) {
  auto& bus = *static_cast<Bus*>(p);
  unplug(p);
  // The reboot time counts from the unplug. With --stay-away nothing is scheduled and the camera
  // remains gone.
  if (!bus.stayAway) g_timeout_add(bus.rebootMs, comeBack, p);
  return G_SOURCE_REMOVE;
}

// Returning G_SOURCE_REMOVE makes the timer fire once; otherwise another camera would be plugged
// in at each interval.
gboolean plugInLater(gpointer p) {
  plugIn(*static_cast<Bus*>(p));
  return G_SOURCE_REMOVE;
}

void plugIn(Bus& bus) {
  // A device that comes back gets the next address, as after a real re-enumeration. As with a real
  // kernel, the device is whole (descriptors, node and its handler) before its "add" event goes out:
  // adding it to the test bed sends that event.
  char node[64], description[2048];
  // Three digits with leading zeros: the first camera is /dev/bus/usb/001/002.
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", bus.devnum);
  std::string descriptorsHex;
  for (uint8_t b : descriptors(bus.maxPacket)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    descriptorsHex += hex;
  }
  // umockdev's text format: P is the path, N the node, E a property, A an attribute and H an
  // attribute in hex. The doubled backslashes leave a literal \n for umockdev to turn into a line
  // end. The address occurs in several entries, which must agree.
  std::snprintf(description, sizeof description,
                "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
                "N: bus/usb/001/%03d\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\n"
                "E: BUSNUM=001\nE: DEVNUM=%03d\nE: PRODUCT=5a5/8550/100\n"
                "A: busnum=1\\n\nA: devnum=%d\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
                "A: idVendor=05a5\\n\nA: idProduct=8550\\n\nA: manufacturer=KESTO\\n\nA: product=%s\\n\n"
                "A: dev=189:%d\\n\nH: descriptors=%s\n",
                bus.devnum, node, bus.devnum, bus.devnum, bus.model->options().model.c_str(), bus.devnum,
                descriptorsHex.c_str());
  bus.syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  bus.camera = std::make_unique<camsim::UsbfsCamera>(
      // The camera restarts a moment after its last answer has reached the host.
      *bus.model, *bus.mutex, bus.maxPacket, [&bus] { g_timeout_add(200, restart, &bus); },
      [&bus](const camsim::TraceEntry& e) {
        if (!bus.trace) return;
        std::fprintf(bus.trace, "%s\n", camsim::CameraModel::format(e).c_str());
        // Flushed per line, so the trace can be read while the child is still running.
        std::fflush(bus.trace);
      });
  // Armed anew for each plugged-in camera. The callback only queues unplug() on the loop, so the
  // camera is not taken down in the middle of its own call.
  if (bus.unplugAt) bus.camera->unplugAt(bus.unplugAt, [&bus] { g_idle_add(unplug, &bus); });
  GError* error = nullptr;
  // Evaluation stops at the first failure, so `error` belongs to the call that failed.
  if (!umockdev_testbed_attach_ioctl(bus.testbed, node, bus.camera->handler(), &error) ||
      !umockdev_testbed_add_from_string(bus.testbed, description, &error)) {
    std::fprintf(stderr, "ptp-camsim: %s\n", error->message);
    std::exit(1);
  }
  ++bus.devnum;
}

void childExited(GPid, gint status, gpointer p) {
  auto& bus = *static_cast<Bus*>(p);
  // A child killed by a signal is reported the way shells do it: signal 11 becomes 139.
  bus.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  g_main_loop_quit(bus.loop);
}

// Also ends the self-restart in main(): under the wrapper the library is in LD_PRELOAD, so the
// second start goes on.
bool preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

}  // namespace

int main(int argc, char** argv) {
  if (!preloaded()) {
    // The test bed only works inside libumockdev's preload library: start again under it.
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
    // Includes argv[0], so the wrapper runs this same program with unchanged arguments.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only on failure, hence the unconditional error path after it.
    execvp("umockdev-wrapper", args.data());
    std::perror("ptp-camsim: umockdev-wrapper");
    return 127;
  }

  camsim::CameraOptions options;
  bool absent = false;
  guint appearMs = 0, unplugMs = 0;
  Bus bus;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    // Fetches the current option's argument and advances `i` past it, so the loop does not take it
    // for an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ptp-camsim: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--") {
      // Leaves `i` at PROGRAM, where the spawn below picks up the child's arguments.
      ++i;
      break;
    }
    if (a == "--model") options.model = value();
    else if (a == "--version") options.deviceVersion = value();
    else if (a == "--version-after") options.versionAfterUpdate = value();
    else if (a == "--serial") options.serial = value();
    else if (a == "--battery") options.battery = static_cast<uint8_t>(number(value()));
    else if (a == "--free") options.freeSpace = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--no-storage") options.storageIDs.clear();
    else if (a == "--api-versions") options.apiVersions = hexBytes(value());
    else if (a == "--no-plugins") options.plugins.clear();
    else if (a == "--device-info") options.deviceInfoOverride = hexBytes(value());
    else if (a == "--delay-ms") options.delayMs = number(value());
    else if (a == "--absent") absent = true;
    else if (a == "--appear-ms") appearMs = number(value()), absent = true;
    else if (a == "--unplug-ms") unplugMs = number(value());
    else if (a == "--unplug-at") bus.unplugAt = static_cast<uint16_t>(number(value()));
    else if (a == "--reboot-ms") bus.rebootMs = number(value());
    else if (a == "--stay-away") bus.stayAway = true;
    else if (a == "--max-packet") bus.maxPacket = static_cast<uint16_t>(number(value()));
    else if (a == "--orders") {
      std::string v = value();
      // Missing entries become 0: "1,2" gives 1, 2, 0, because the emptied text converts to 0.
      // Entries after the third are ignored.
      for (int k = 0; k < 3; ++k) {
        const size_t comma = v.find(',');
        options.orders[static_cast<size_t>(k)] = number(v.substr(0, comma));
        v = comma == std::string::npos ? "" : v.substr(comma + 1);
      }
    } else if (a == "--fail") {
      const std::string v = value();
      camsim::ScriptedFailure f;
      // For "0x9001:0x2002:1" the colons are at 6 and 13, so the response is the 6 characters from
      // 7 on.
      const size_t c1 = v.find(':'), c2 = v.find(':', c1 + 1);
      f.op = static_cast<uint16_t>(number(v.substr(0, c1)));
      const std::string resp = v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
      f.response = resp == "none" ? 0 : static_cast<uint16_t>(number(resp));
      // Leaving out the count means 0, a failure that never runs out.
      f.count = c2 == std::string::npos ? 0 : number(v.substr(c2 + 1));
      options.failures.push_back(f);
    } else if (a == "--trace") {
      bus.trace = std::fopen(value().c_str(), "a");
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "ptp-camsim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Reached when "--" is missing or nothing follows it.
  if (i >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (bus.maxPacket == 0) bus.maxPacket = 512;

  // The model takes its own copy, so later changes to `options` would have no effect.
  camsim::CameraModel model(options);
  std::mutex mutex;
  bus.model = &model;
  bus.mutex = &mutex;
  bus.testbed = umockdev_testbed_new();
  bus.loop = g_main_loop_new(nullptr, FALSE);
  // Comes before the spawn, so the child can find the camera in its first scan of the bus.
  if (!absent) plugIn(bus);
  if (appearMs) g_timeout_add(appearMs, plugInLater, &bus);
  if (unplugMs) g_timeout_add(unplugMs, unplug, &bus);

  GPid pid = 0;
  GError* error = nullptr;
  // argv ends in a null pointer, so argv + i is already a valid argument list. DO_NOT_REAP_CHILD
  // is what lets the child watch below collect the exit status.
  if (!g_spawn_async(nullptr, argv + i, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "ptp-camsim: %s\n", error->message);
    return 127;
  }
  g_child_watch_add(pid, childExited, &bus);
  g_main_loop_run(bus.loop);
  g_main_loop_unref(bus.loop);
  if (bus.trace) std::fclose(bus.trace);
  // `bus` was declared before the model and the mutex and so is destroyed after them. Dropping the
  // cameras here keeps them from outliving what they refer to.
  bus.camera.reset();
  bus.retired.clear();
  g_object_unref(bus.testbed);
  return bus.exitStatus;
}
