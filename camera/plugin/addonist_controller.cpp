// Addonist's commands on the shared session.
#include "camera/plugin/addonist_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <nlohmann/json.hpp>

#include "camera/ptp/ptp_codes.h"
#include "gltk/output_target.h"

namespace camera {
namespace {

using Json = nlohmann::ordered_json;

// Gives the word that createLogFile() writes as the first line of a command's result. The switch
// has no default, so a mode added to the enum needs its own case here or its first line would be
// empty.
const char* commandWord(int mode) {
  switch (mode) {
    case AddonistController::GETHANDLES: return "GETHANDLES";
    case AddonistController::GETINFO: return "GETINFO";
    case AddonistController::GETORDERS: return "GETORDERS";
    case AddonistController::INSTALL: return kInstallWord;
    case AddonistController::UNINSTALL: return "UNINSTALL";
    case AddonistController::SETINFO: return "SETINFO";
    case AddonistController::SETORDERS: return "SETORDERS";
    case AddonistController::SETADB: return "SETADB";
    case AddonistController::GET: return "GET";
    case AddonistController::GETAPIVERSIONS: return "GETAPIVERSIONS";
  }
  return "";
}

// Writes by length, so text holding a zero byte goes out whole, and flushes so that a program
// reading the pipe gets each answer at once.
void writeStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// write() may take only part of the text, so the loop goes on from the bytes already done. An
// interrupted call is tried again; a return of 0 counts as failure, because otherwise the loop
// could spin for ever.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside `target` with a name of its own; created with 0666 less the umask.
int createTemporary(const std::string& target, std::string& tmp) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is built anew for each attempt: target, a dot and six characters out of 36 (sizeof
    // counts the closing zero byte, hence the minus one). Staying in the target's folder keeps the
    // later rename() within one file system.
    tmp = target + ".";
    for (int i = 0; i < 6; ++i) tmp += letters[random() % (sizeof letters - 1)];
    // O_EXCL makes open() fail on a name that exists, even a link, so no other file is opened by
    // accident.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another attempt. Any other error, such as a folder that
    // cannot be written, returns -1 at once and lets replaceFile() fall back.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Shared by the early check in resultFileRefusal() and by replaceFile(), so a path is judged by
// the same rules at start-up and when the file is written.
GLTK::OutputDecision resultFileDecision(const std::string& path) {
  GLTK::OutputRules rules;
  rules.what = "result file";
  // The result file is the caller's scratch file: its old content is always replaced.
  rules.replaceAnyFile = true;
  rules.streamIntoCharacterDevice = true;
  return GLTK::decideOutput(path, rules);
}

bool appendFile(const std::string& path, const std::string& text) {
  // There is no O_CREAT: the file must still be there from replaceFile(), and if it has gone the
  // append fails rather than starting a file without its command line.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  // close() runs whatever writeAll() returned, so the descriptor is not leaked, and its own error
  // counts because some file systems report a failed write only then.
  return close(fd) == 0 && ok;
}

// Replaces the content of the file at `path` (through links) with `text`: written to a temporary
// file beside it that takes the old file's mode, then renamed over it. When no temporary file can
// be made there, the file is overwritten in place. Returns the file written, or nothing.
std::optional<std::string> replaceFile(const std::string& path, const std::string& text, std::string& why) {
  // A folder, device, FIFO or socket is never replaced by the result file (nor written to).
  const GLTK::OutputDecision decision = resultFileDecision(path);
  // On a refusal nothing has been opened or changed yet; the reason goes back through `why`.
  if (!decision.allowed()) {
    why = decision.refusal;
    return std::nullopt;
  }
  const std::string& target = decision.path;
  if (decision.stream) {
    // A terminal or /dev/null takes the text as it comes.
    if (!appendFile(target, text)) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    return target;
  }
  struct stat old{};
  // Decides whether there is an old mode and owner to carry over; a new file keeps the mode that
  // createTemporary() gave it.
  const bool exists = stat(target.c_str(), &old) == 0;
  std::string tmp;
  const int fd = createTemporary(target, tmp);
  if (fd >= 0) {
    bool ok = true;
    if (exists) {
      // Set through the descriptor before the rename, so the file never appears under its final
      // name with the wrong mode. The mask drops the file type bits: 0100644 becomes 0644.
      ok = fchmod(fd, old.st_mode & 07777) == 0;
      [[maybe_unused]] const int owner = fchown(fd, old.st_uid, old.st_gid);  // only root can, and then should
    }
    // After a failed fchmod() nothing is written, but the descriptor is still closed on the next
    // line.
    ok = ok && writeAll(fd, text);
    ok = close(fd) == 0 && ok;
    // rename() swaps the file in one step, so a reader sees either the whole old content or the
    // whole new one. It must follow close(), whose error would otherwise come too late to keep the
    // old file.
    if (ok && rename(tmp.c_str(), target.c_str()) == 0) return target;
    // Reached when the mode, the write, the close or the rename failed. The leftover is removed
    // and the in-place write below is tried as well.
    unlink(tmp.c_str());
  }
  // O_TRUNC empties the file before the new text is in, so unlike the rename a failure from here
  // on can leave it empty or cut short.
  const int in = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  bool ok = writeAll(in, text);
  ok = close(in) == 0 && ok;
  if (!ok) {
    why = "the file cannot be written";
    return std::nullopt;
  }
  return target;
}

}  // namespace

// An empty string means the path may be written. runAddonist() asks this before it opens USB.
std::string resultFileRefusal(const std::string& path) { return resultFileDecision(path).refusal; }

// Lenient conversion: skips leading blanks, takes one sign, then reads digits up to the first
// other character. " -12x" gives -12 and "abc" gives 0; values out of range are clamped to the int
// limits. handleValue() is the strict counterpart.
int32_t intValue(const std::string& word) {
  size_t i = 0;
  while (i < word.size() && std::isspace(static_cast<unsigned char>(word[i]))) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
  long long v = 0;
  for (; i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++i) {
    v = v * 10 + (word[i] - '0');
    // Capping after each digit keeps v * 10 within long long however long the word is. The cap is
    // 2147483648, one above INT_MAX, so that "-2147483648" still comes out exactly as INT_MIN.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(v);
}

// Strict conversion: decimal digits only, with no sign, blanks or trailing text. "4294967295" is
// accepted, "4294967296" and "12x" give nothing, and so does the empty word.
std::optional<uint32_t> handleValue(const std::string& word) {
  // The largest handle has ten digits, and ten digits always fit in 64 bits, so the sum below
  // cannot overflow. Leading zeros count: eleven characters are refused even if the value is
  // small.
  if (word.empty() || word.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

namespace {

// A slot word of SETORDERS: a handle, or -1 for an empty slot.
std::optional<uint32_t> slotValue(const std::string& word) {
  // The same 32 bits as handle 4294967295, so either spelling means the empty slot.
  if (word == "-1") return 0xFFFFFFFFu;
  return handleValue(word);
}

// Accepts 0 to `high`, both included. `high` must not be negative, since it is compared as
// unsigned.
std::optional<int> smallNumber(const std::string& word, int high) {
  const auto value = handleValue(word);
  if (!value || *value > static_cast<uint32_t>(high)) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

// Returns a message for a known command with an unusable argument, and an empty string otherwise.
// Unknown words and most wrong word counts also give an empty string: processCommand() turns those
// away itself, with refusal() left empty, which is how the server tells the two answers apart.
// runAddonist() calls this too, before any result file is touched.
std::string commandProblem(const std::vector<std::string>& w) {
  if (w.empty()) return {};
  const std::string& c = w[0];
  const auto handle = [&](const std::string& word) -> std::string {
    // An empty handle word gets the camera tools' own answer when the command runs.
    if (word.empty() || handleValue(word)) return {};
    return c + ": the plug-in handle must be a number from 0 to 4294967295, not \"" + word + "\"";
  };
  if ((c == "GETINFO" || c == "UNINSTALL") && w.size() == 2) return handle(w[1]);
  // Only the handle is checked; boot and force go through intValue(), which takes any text.
  if (c == "SETINFO" && w.size() >= 4) {
    return handle(w[1]);
  }
  if (c == "SETADB" && w.size() == 2 && !smallNumber(w[1], 1)) {
    return "SETADB: the setting must be 0 (off) or 1 (on), not \"" + w[1] + "\"";
  }
  if (c == "SETORDERS" && w.size() >= 2) {
    // The count includes the command word, so 4 means three slots. "SETORDERS 1 2 3 4" has five
    // words and is reported as "not 4".
    if (w.size() > 4) return "SETORDERS: the camera has three plug-in slots, not " + std::to_string(w.size() - 1);
    for (size_t i = 1; i < w.size(); ++i) {
      if (!slotValue(w[i])) {
        return "SETORDERS: a slot takes a plug-in handle from 0 to 4294967295 or -1, not \"" + w[i] + "\"";
      }
    }
  }
  return {};
}

std::array<int32_t, 3> pluginOrderSlots(const std::vector<std::string>& words) {
  // Handles are unsigned on the wire; the slots keep their bits (-1 is the empty slot).
  const auto slot = [&](size_t i) -> int32_t {
    // Slots that were not given count as empty: "SETORDERS 5" sends 5, -1, -1.
    if (i >= words.size()) return -1;
    if (const auto v = slotValue(words[i])) return static_cast<int32_t>(*v);
    return intValue(words[i]);  // not reached through processCommand, which refuses such words
  };
  const int32_t h1 = slot(0), h2 = slot(1), h3 = slot(2);
  // When slot two repeats slot one, slot three moves up into its place: 5 5 7 becomes 5, 7, -1. On
  // the next line a third slot that repeats an earlier one is emptied: 5 7 5 also becomes 5, 7,
  // -1.
  if (h2 == h1) return {h1, h3, -1};
  return {h1, h2, (h3 == h1 || h3 == h2) ? -1 : h3};
}

AddonistController::AddonistController(Scheduler& loop, std::unique_ptr<DeviceBrowser> browser)
    : PtpDeviceController(loop, std::move(browser)), out(writeStdout) {}

// True means the command was taken on, not that it worked: it may already have ended with an ERROR
// result, or its result may come later from didSendPTPCommand(). False means no command began, so
// no result was written and the caller must answer; refusal() then holds the reason, or is empty
// for an unknown command or wrong word count.
bool AddonistController::processCommand(const std::vector<std::string>& w) {
  // Cleared first so that refusal() speaks of this call and not of an earlier line in the server.
  refusal_.clear();
  if (w.empty()) return false;
  // Words that can only be a mistake are refused before anything is written or a camera is waited for.
  refusal_ = commandProblem(w);
  if (!refusal_.empty()) return false;
  const std::string& c = w[0];
  const size_t n = w.size();
  if (c == "GET" && n == 1) return getDeviceInfo(), true;
  if (c == "GETHANDLES" && n == 1) return getPluginHandles(), true;
  if (c == "GETAPIVERSIONS" && n == 1) return getApiVersions(), true;
  if (c == "GETINFO" && n == 2) return getPluginInfo(w[1]), true;
  // The commands word is optional and becomes an empty string when left out.
  if (c == "SETINFO" && n >= 4) return execSetInfo(w[1], w[2], w[3], n == 4 ? std::string() : w[4]), true;
  if (c == kInstallWord && n >= 2) return execPluginInstall(w[1]), true;
  if (c == "UNINSTALL" && n == 2) return execPluginUninstall(w[1]), true;
  if (c == "SETADB" && n == 2) return execSetAdb(w[1]), true;
  if (c == "GETORDERS" && n == 1) return getPluginOrders(), true;
  // The command word is dropped here, so the slots start at index 0 in pluginOrderSlots().
  if (c == "SETORDERS" && n >= 2) return execSetOrders({w.begin() + 1, w.end()}), true;
  return false;
}

// Must come first in each command: the mode has to be set before createLogFile() writes its word,
// and _commandActive is what lets deviceDidBecomeReady() send anything.
void AddonistController::begin(Mode mode) {
  _mode = mode;
  _commandActive = true;
  createLogFile();
}

void AddonistController::connect() {
  // Armed before the session is looked at, because a ready session calls deviceDidBecomeReady()
  // straight away and that cancels the time-out. Armed afterwards, it would run on during the
  // command.
  armConnectTimeout();
  if (_deviceBrowser->isBrowsing()) {
    // A session kept from an earlier command is ready at once; one still opening reports itself;
    // one that was refused outside a command is asked for again.
    if (_camera && sessionReady_) deviceDidBecomeReady(*_camera);
    else if (_camera && !sessionOpening_) requestSession();
    return;
  }
  connectStart();
}

// begin() comes before connect() because with a kept session connect() sends the request before it
// returns. For the same reason the commands with arguments store them in members before they
// connect.
void AddonistController::getDeviceInfo() { begin(GET), connect(); }
void AddonistController::getPluginHandles() { begin(GETHANDLES), connect(); }
void AddonistController::getApiVersions() { begin(GETAPIVERSIONS), connect(); }
void AddonistController::getPluginOrders() { begin(GETORDERS), connect(); }

void AddonistController::getPluginInfo(const std::string& handle) {
  begin(GETINFO);
  // Checked after begin(), so the result file already has its command line when the ERROR follows.
  // No camera is needed for this answer.
  if (handle.empty()) return writeResult("ERROR", "Non-HandleId error."), cleanup();
  // processCommand() has already refused words that are not handles, so the 0 serves only a direct
  // caller.
  _handleId = handleValue(handle).value_or(0);
  connect();
}

void AddonistController::execPluginUninstall(const std::string& handle) {
  begin(UNINSTALL);
  if (handle.empty()) return writeResult("ERROR", "Non-HandleId error."), cleanup();
  _handleId = handleValue(handle).value_or(0);
  connect();
}

void AddonistController::execSetInfo(const std::string& handle, const std::string& boot, const std::string& force,
                                     const std::string& commands) {
  begin(SETINFO);
  if (handle.empty()) return writeResult("ERROR", "Non-HandleId error."), cleanup();
  _handleId = handleValue(handle).value_or(0);
  auto block = ptp::buildPluginSettings(static_cast<uint8_t>(intValue(boot)), static_cast<uint8_t>(intValue(force)),
                                        commands);
  // An empty block means the settings could not be built from this commands text; the command ends
  // before a camera is waited for.
  if (!block) return writeResult("ERROR", "Plugin commands too long."), cleanup();
  _byteData = ptp::bytesDataOut(std::move(*block));
  connect();
}

void AddonistController::execPluginInstall(const std::string& path) {
  begin(INSTALL);
  // The package stays on disk and is read as it is sent. An empty one is refused: the camera would
  // be left in its vendor mode with nothing to install.
  std::string why;
  // Opened before connect(), so a package that cannot be read ends the command without a camera.
  // The detailed reason goes to standard error, while the result carries a fixed message.
  _byteData = ptp::FileDataOut::open(path, why);
  if (!_byteData) {
    std::fprintf(stderr, "cannot send the package file %s: %s\n", path.c_str(), why.c_str());
    return writeResult("ERROR", "Firm file load error."), cleanup();
  }
  connect();
}

void AddonistController::execSetAdb(const std::string& number) {
  begin(SETADB);
  // Kept until the camera has answered the vendor mode request; didSendPTPCommand() then sends it
  // as the parameter of kOpADB.
  _status = handleValue(number).value_or(0);
  connect();
}

void AddonistController::execSetOrders(const std::vector<std::string>& handles) {
  begin(SETORDERS);
  _pruginOrderIds = pluginOrderSlots(handles);
  connect();
}

void AddonistController::createLogFile() {
  lastStatus_.clear();
  // Forgets the previous command's file, so that if the new one cannot be written no result is
  // appended to the old path.
  resultFile_.reset();
  // Without a result file, as in the command server, the command word is not printed either, so
  // standard output carries only the JSON answers.
  if (!outputFilePath) return;
  const std::string line = std::string(commandWord(_mode)) + "\n";
  std::string why;
  resultFile_ = replaceFile(*outputFilePath, line, why);
  // Without the fresh file the result goes to standard output only: never after an old content.
  if (!resultFile_) std::fprintf(stderr, "cannot write the result file %s: %s\n", outputFilePath->c_str(), why.c_str());
  // Standard output gets the same text as the file, even when the file could not be written.
  out(line);
}

// Records the status, which runAddonist() turns into the exit status of a one-shot run, and writes
// the result as JSON or text. It does not end the command: callers follow it with cleanup().
void AddonistController::writeResult(const std::string& status, const std::string& message) {
  lastStatus_ = status;
  if (jsonFormat) {
    Json j;
    j["status"] = status;
    if (!message.empty()) j["message"] = message;
    return writeJson(j.dump());
  }
  writeText(createMessage(status, message));
}

void AddonistController::writeText(const std::string& text) {
  // A failed append is only reported on standard error; the status stays as it is and the text
  // still goes to `out`.
  if (resultFile_ && !appendFile(*resultFile_, text))
    std::fprintf(stderr, "cannot write the result file %s: %s\n", outputFilePath->c_str(), std::strerror(errno));
  out(text);
}

// JSON answers go to `out` alone, not to the result file. The line end marks where one answer
// stops.
void AddonistController::writeJson(const std::string& line) { out(line + "\n"); }

void AddonistController::fail(const char* opName, const std::optional<ptp::PTPOperationResponse>& response) {
  writeResult("ERROR", operationMessage(opName, response));
  cleanup();
}

// For a reply that counted as a success but whose data could not be parsed; the byte count goes
// into the message.
void AddonistController::failMalformed(const char* opName, size_t bytes) {
  writeResult("ERROR", malformedMessage(opName, bytes));
  cleanup();
}

void AddonistController::cleanup() { PtpDeviceController::cleanup(); }

void AddonistController::didRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) {
  // A later connect() must not take the lost session for a ready one. The removal of some other
  // device leaves the flag alone.
  if (device == _camera) sessionReady_ = false;
  PtpDeviceController::didRemoveDevice(device, moreGoing);
}

void AddonistController::timeoutDeviceBrowser() {
  // Cleared before the base class ends the command: onEventOccurred in runAddonist() then stops
  // the loop instead of queueing another read, and the server's exit status becomes
  // kAddonistError.
  keepSession = false;  // the interactive session ends with the time-out
  PtpDeviceController::timeoutDeviceBrowser();
}

// Starts the current command's first request. It is called when a session opens and also directly
// by connect() when a kept session is already usable.
void AddonistController::deviceDidBecomeReady(CameraDevice& device) {
  sessionReady_ = _camera.get() == &device;
  sessionOpening_ = false;
  invalidateTimeout();
  // A session can become ready with no command waiting; then only the flags are updated and the
  // next connect() uses them.
  if (!_commandActive) return;
  switch (_mode) {
    case GETHANDLES: return sendRequest(ptp::kOpGetPluginHandles, {});
    case GETINFO: return sendRequest(ptp::kOpGetPluginInfo, {_handleId});
    case GETORDERS: return sendRequest(ptp::kOpGetPluginOrders, {});
    case SETINFO:
      std::fprintf(stderr, "data Length %lld\n", static_cast<long long>(_byteData ? _byteData->size() : 0));
      return sendRequest(ptp::kOpSetPluginInfo, {_handleId}, _byteData);
    // These three need vendor mode switched on first. Their own request is sent from
    // didSendPTPCommand() once the camera has accepted the switch.
    case INSTALL:
    case UNINSTALL:
    case SETADB: return ptp_setVeyraVendorMode(1);
    case SETORDERS:
      // The casts keep the bits, so an empty slot (-1) goes out as 0xFFFFFFFF.
      return sendRequest(ptp::kOpSetPluginOrders,
                         {static_cast<uint32_t>(_pruginOrderIds[0]), static_cast<uint32_t>(_pruginOrderIds[1]),
                          static_cast<uint32_t>(_pruginOrderIds[2])});
    case GET: return ptp_getDeviceInfo();
    case GETAPIVERSIONS: return sendRequest(ptp::kOpGetDevicePropValue, {ptp::kPropApiVersions});
  }
}

// Handles each reply by the operation that was sent, not by the current mode. A handled reply
// leads to one result followed by cleanup(), except for a successful vendor mode switch, which
// leads on to the next request or to nothing.
void AddonistController::didSendPTPCommand(const ptp::PTPOperationRequest& request, std::vector<uint8_t> inData,
                                           std::optional<ptp::PTPOperationResponse> response) {
  switch (request.operationCode()) {
    case ptp::kOpGetPluginHandles: {
      if (!succeeded(response, true, inData)) return fail("GetPluginHandles", response);
      auto handles = ptp::parseU32Array(inData);
      if (!handles) return failMalformed("GetPluginHandles", inData.size());
      reportHandles(*handles);
      return cleanup();
    }
    case ptp::kOpGetPluginInfo: {
      if (!succeeded(response, true, inData)) return fail("GetPluginInfo", response);
      _pluginInfo = ptp::parsePluginInfo(inData);
      if (!_pluginInfo) return failMalformed("GetPluginInfo", inData.size());
      reportPluginInfo(*_pluginInfo);
      return cleanup();
    }
    case ptp::kOpGetPluginOrders:
      if (!succeeded(response, false, inData)) return fail("GetPluginOrders", response);
      // The order comes back in the response's three parameters, not in the data, so inData is not
      // parsed here.
      reportOrders(*response);
      return cleanup();
    case ptp::kOpSetVeyraVendorMode:
      if (!succeeded(response, false, inData)) return fail("SetVeyraVendorMode", response);
      // Only the reply to switching the mode on (1) continues a command. A reply to any other
      // value ends here, so it cannot send the install or uninstall a second time.
      if (request.parameter3() != 1) return;
      if (_mode == INSTALL) {
        std::fprintf(stderr, "data Length %lld\n", static_cast<long long>(_byteData ? _byteData->size() : 0));
        return sendRequest(ptp::kOpInstallPlugin, {}, _byteData);
      }
      if (_mode == UNINSTALL) return sendRequest(ptp::kOpUninstallPlugin, {_handleId});
      if (_mode == SETADB) return sendRequest(ptp::kOpADB, {_status});
      return;
    case ptp::kOpSetPluginInfo:
    case ptp::kOpInstallPlugin:
    case ptp::kOpUninstallPlugin:
    case ptp::kOpADB:
    case ptp::kOpSetPluginOrders: {
      // The name is used only in the error message. Just these five operations share the case, so
      // the last branch can only be SetPluginOrders.
      const char* name = request.operationCode() == ptp::kOpSetPluginInfo     ? "SetPluginInfo"
                         : request.operationCode() == ptp::kOpInstallPlugin   ? "InstallPlugin"
                         : request.operationCode() == ptp::kOpUninstallPlugin ? "UninstallPlugin"
                         : request.operationCode() == ptp::kOpADB             ? "ADB"
                                                                              : "SetPluginOrders";
      if (!succeeded(response, false, inData)) return fail(name, response);
      writeResult("OK");
      return cleanup();
    }
    case ptp::kOpGetDeviceInfo:
      if (!succeeded(response, true, inData)) return fail("GetDeviceInfo", response);
      _deviceInfo = ptp::parseDeviceInfo(inData);
      if (!_deviceInfo) return failMalformed("GetDeviceInfo", inData.size());
      reportDeviceInfo(*_deviceInfo);
      return cleanup();
    case ptp::kOpGetDevicePropValue:
      if (!succeeded(response, true, inData)) return fail("GetDeviceInfo", response);
      reportApiVersions(ptp::parseU16Values(inData));
      return cleanup();
    // Replies to other operations write no result and do not end the command.
    default:
      return;
  }
}

void AddonistController::reportHandles(const std::vector<uint32_t>& handles) {
  // Set here because writeText() and writeJson() do not touch the status, unlike writeResult().
  lastStatus_ = "OK";
  if (jsonFormat) {
    Json j;
    j["status"] = "OK";
    j["plugins"] = handles;
    return writeJson(j.dump());
  }
  // "OK", then each handle on a line of its own, with no line end after the last.
  std::string text = "OK";
  // With no plug-ins the text is just "OK", and the JSON form has an empty array.
  for (uint32_t h : handles) text += "\n" + std::to_string(h);
  writeText(text);
}

void AddonistController::reportPluginInfo(const ptp::PTPPluginInfo& p) {
  lastStatus_ = "OK";
  if (jsonFormat) {
    Json j;
    j["status"] = "OK";
    j["pluginName"] = p.PluginName;
    j["packageName"] = p.PackageName;
    j["version"] = p.Version;
    j["type"] = p.Type;
    j["running"] = p.Running;
    j["foreground"] = p.Foreground;
    j["boot"] = p.Boot;
    j["force"] = p.Force;
    // The key is left out when the camera gave no commands field. The text form has no keys, so
    // there the last line is always present, if need be empty.
    if (p.hasCommands) j["commands"] = p.Commands;
    // The strings come from the camera and may not be valid UTF-8. The default handler would throw
    // on them; this one puts the replacement character in their place.
    return writeJson(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // A reader of the text form knows each value only by its line, so the order is fixed: names,
  // version, type, the four states, then the commands.
  writeResult("OK", p.PluginName + "\n" + p.PackageName + "\n" + p.Version + "\n" + std::to_string(p.Type) + "\n" +
                        std::to_string(p.Running) + "\n" + std::to_string(p.Foreground) + "\n" +
                        std::to_string(p.Boot) + "\n" + std::to_string(p.Force) + "\n" + p.Commands);
}

void AddonistController::reportOrders(const ptp::PTPOperationResponse& r) {
  lastStatus_ = "OK";
  // Read as signed so that an empty slot, 0xFFFFFFFF on the wire, compares equal to -1.
  const int32_t slots[3] = {static_cast<int32_t>(r.parameter1()), static_cast<int32_t>(r.parameter2()),
                            static_cast<int32_t>(r.parameter3())};
  if (jsonFormat) {
    Json j;
    j["status"] = "OK";
    // Made an array at once, so that three empty slots give [] and not null.
    j["pluginOrder"] = Json::array();
    for (int32_t s : slots)
      if (s != -1) j["pluginOrder"].push_back(s);
    return writeJson(j.dump());
  }
  // Trailing empty slots are dropped but one in the middle stays, to keep positions: 5, -1, 7
  // prints all three lines, 5, -1, -1 prints only 5. The first slot is shown even when empty. The
  // JSON form skips empty slots instead, giving [5,7] for the first example.
  const int shown = slots[2] != -1 ? 3 : slots[1] != -1 ? 2 : 1;
  std::string text = "OK";
  for (int i = 0; i < shown; ++i) text += "\n" + std::to_string(slots[i]);
  writeText(text);
}

void AddonistController::reportDeviceInfo(const ptp::PTPDeviceInfo& d) {
  lastStatus_ = "OK";
  if (jsonFormat) {
    Json j;
    j["status"] = "OK";
    j["manufacturer"] = d.Manufacturer;
    j["model"] = d.Model;
    j["deviceVersion"] = d.DeviceVersion;
    j["serialNumber"] = d.SerialNumber;
    // As with the plug-in info, bytes that are not valid UTF-8 are replaced rather than making
    // dump() throw.
    return writeJson(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  writeResult("OK", d.Manufacturer + "\n" + d.Model + "\n" + d.DeviceVersion + "\n" + d.SerialNumber);
}

void AddonistController::reportApiVersions(const std::vector<uint16_t>& v) {
  if (jsonFormat) {
    // Four numbers are promised to the viewer; a shorter value is a failed read, not a short answer.
    if (v.size() < 4)
      return writeResult("ERROR", "PTPOperationCodeGetDeviceInfo API versions value too short (" +
                                      std::to_string(v.size()) + " numbers)");
    Json j;
    j["status"] = "OK";
    j["webApiVersion"] = v[0];
    j["mtpApiVersion"] = v[1];
    j["bleApiVersion"] = v[2];
    j["pluginApiVersion"] = v[3];
    // Set only after the length check, since a value that is too short has already ended as ERROR
    // through writeResult().
    lastStatus_ = "OK";
    return writeJson(j.dump());
  }
  lastStatus_ = "OK";
  std::string text = "OK";
  // The text form prints as many numbers as the camera sent, with no minimum; the JSON form names
  // the first four and ignores the rest.
  for (uint16_t n : v) text += "\n" + std::to_string(n);
  writeText(text);
}

}  // namespace camera
