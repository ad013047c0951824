// Addonist's application delegate: start-up mode, the standard-input queue and the notices.
#include "camera/plugin/addonist_app.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <nlohmann/json.hpp>

#include "camera/controller/event_loop.h"
#include "camera/controller/usb_device_browser.h"
#include "camera/plugin/addonist_controller.h"
#include "camera/plugin/addonist_exit.h"
#include "camera/ptp/usb_handles.h"
#include "lib/version/version.h"

namespace camera {
namespace {

// The serial queue that reads standard input: one line per request, handed to the main loop. A
// read is requested only when the previous command has ended, so commands never overlap.
class InputQueue {
public:
  InputQueue(Scheduler& loop, std::function<void(std::string)> onLine, std::function<void()> onEnd)
      : loop_(loop), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
    std::thread([state = state_, &loop = loop_, onLine = onLine_, onEnd = onEnd_] {
      for (;;) {
        {
          std::unique_lock lock(state->m);
          state->cv.wait(lock, [&] { return state->pending > 0 || state->cancelled; });
          if (state->cancelled) return;
          --state->pending;
        }
        char buf[1024];
        if (!std::fgets(buf, sizeof buf, stdin)) {
          loop.post([state, onEnd] {
            if (!state->cancelled) onEnd();
          });
          return;
        }
        loop.post([state, onLine, line = std::string(buf)] {
          if (!state->cancelled) onLine(line);
        });
      }
    }).detach();  // may stay blocked in a read when the program ends
  }
  ~InputQueue() { cancelAll(); }

  void queueRead() {
    std::lock_guard lock(state_->m);
    ++state_->pending;
    state_->cv.notify_one();
  }
  void cancelAll() {
    std::lock_guard lock(state_->m);
    state_->cancelled = true;
    state_->cv.notify_one();
  }

private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
    std::atomic<bool> cancelled{false};
  };
  Scheduler& loop_;
  std::function<void(std::string)> onLine_;
  std::function<void()> onEnd_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& line) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {""};
  const size_t last = line.find_last_not_of(blanks);
  const std::string text = line.substr(first, last - first + 1);
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    words.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return words;
}

constexpr const char* kUsage =
    "Usage: Addonist RESULT_FILE COMMAND [ARGS...]   one command, results in RESULT_FILE and on standard output\n"
    "       Addonist                                 command server: TAB-separated commands on standard input,\n"
    "                                                one JSON answer per line\n"
    "Manages the plug-ins of a KESTO OMNIRA camera over USB.\n"
    "Commands: GET, GETHANDLES, GETAPIVERSIONS, GETINFO handle, SETINFO handle boot force [commands],\n"
    "          6f6d6e6972612d706c7567696e2d696e package-file, UNINSTALL handle, SETADB 0|1,\n"
    "          GETORDERS, SETORDERS h1 [h2 [h3]]\n"
    "  --version   print the version and exit\n"
    "  --help, -h  this text\n";

int runAddonist(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  // Asked alone, so that a result file of that name still works in one-shot mode.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Addonist %.*s\n", static_cast<int>(omnira::kVersion.size()), omnira::kVersion.data());
    return kAddonistDone;
  }
  // "-h" too: alone it would start the command server, which waits silently for input.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kAddonistDone;
  }
  // Arguments that can only be a mistake end the program at once, before any result file is written
  // or a camera is waited for.
  if (argc > 2) {
    const std::string problem = commandProblem({argv + 2, argv + argc});
    if (!problem.empty()) {
      std::fprintf(stderr, "Addonist: %s (see Addonist --help)\n", problem.c_str());
      return kAddonistRefused;
    }
  }

  // A result file that may not be written is refused before anything is sent to a camera.
  if (argc > 2) {
    if (const std::string refusal = resultFileRefusal(argv[1]); !refusal.empty()) {
      std::fprintf(stderr, "Addonist: %s\n", refusal.c_str());
      return kAddonistResultFileRefused;
    }
  }

  std::unique_ptr<ptp::UsbContext> usb;
  try {
    usb = std::make_unique<ptp::UsbContext>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kAddonistNoUsb;
  }
  EventLoop loop;
  loop.attachUsb(usb->get());
  AddonistController controller(loop, std::make_unique<UsbDeviceBrowser>(loop, usb->get()));
  std::unique_ptr<InputQueue> input;
  bool observing = true;

  controller.onEventOccurred = [&] {
    if (!observing) return;
    if (controller.keepSession && input) return input->queueRead();
    observing = false;
    loop.stop();
  };
  controller.onDeviceDisconnected = [&] {
    if (!observing || !controller.keepSession || !input) return;
    input->cancelAll();
    observing = false;
    loop.stop();
  };

  if (argc > 2) {
    controller.outputFilePath = argv[1];
    if (!controller.processCommand({argv + 2, argv + argc})) {
      // Standard output stays silent (the viewer reads it); the person at the terminal gets the reason.
      std::fprintf(stderr, "Addonist: unknown command or wrong arguments: %s (see Addonist --help)\n", argv[2]);
      return kAddonistRefused;
    }
  } else {
    controller.keepSession = true;
    controller.jsonFormat = true;
    input = std::make_unique<InputQueue>(
        loop,
        [&](std::string line) {
          if (!controller.processCommand(splitCommandLine(line))) {
            if (controller.refusal().empty()) {
              controller.out("{\"status\": \"Unknwon command.\"}\n");
            } else {
              controller.out(nlohmann::ordered_json{{"status", "ERROR"}, {"message", controller.refusal()}}.dump() + "\n");
            }
            input->queueRead();
          }
        },
        [&] {
          observing = false;
          loop.stop();
        });
    input->queueRead();
    if (isatty(STDIN_FILENO)) {
      std::fputs("Addonist: reading TAB-separated commands, one a line (Ctrl-D ends; Addonist --help lists them)\n",
                  stderr);
    }
  }
  // A command that ended at once (a refused argument) has already asked the loop to stop.
  if (observing) loop.run();
  // The server ends well at end of input or when the camera leaves, badly after a connect time-out
  // (which ends the kept session).
  if (!input) return controller.lastStatus() == "OK" ? kAddonistDone : kAddonistError;
  return controller.keepSession ? kAddonistDone : kAddonistError;
}

}  // namespace camera
