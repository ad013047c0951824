// Starting, sharing and stopping the Wine prefix of the Assocset tests.
#include "wine_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace AssocsetTest {

namespace fs = std::filesystem;

namespace {

// Creates a temporary Wine prefix, boots it and runs programs in it, and removes it when the
// owning session ends. start makes an owning session, attach and fromStateFile borrow a booted
// prefix, and adopt takes over ownership of one. The prefix is chosen through this process's
// environment, which runProcess passes on, so useEnvironment must come before any Wine command.
// The name stem marks the directories that stop may delete.
constexpr char kPrefixStem[] = "assocset-wine.";

std::string describe(const ProcessResult& result) {
  std::string text = result.failure.empty() ? "exit code " + std::to_string(result.exitCode) : result.failure;
  // Cuts the error text to its first 2000 bytes to keep exception messages readable.
  if (!result.err.empty()) text += "; stderr: " + result.err.substr(0, 2000);
  return text;
}

bool looksLikeOurPrefix(const fs::path& prefix) {
  // The registry files appear only when the persistent server saves them; the tree appears at boot.
  return prefix.filename().string().rfind(kPrefixStem, 0) == 0 && fs::exists(prefix / "drive_c" / "windows");
}

}  // namespace

WineSession::WineSession(std::string prefix, bool owner) : prefix_(std::move(prefix)), owner_(owner) {}

WineSession::~WineSession() { stop(); }

void WineSession::useEnvironment(const std::string& prefix) {
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  ::setenv("WINEARCH", "win64", 1);
  // Quiet, and no Mono or Gecko installer prompts during the boot.
  ::setenv("WINEDEBUG", "-all", 1);
  ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  // No window may open, with or without a display.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

std::unique_ptr<WineSession> WineSession::start() {
  for (const char* tool : {"wine", "wineserver", "wineboot"}) {
    // command is a shell builtin, so the lookup has to go through sh.
    const ProcessResult found = runProcess({"sh", "-c", std::string("command -v ") + tool});
    if (found.exitCode != 0) {
      throw std::runtime_error(std::string(tool) + " is not installed: run scripts/setup assocset");
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp then replaces the six X characters in
  // place, so pattern ends up as the real path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kPrefixStem + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory for the Wine prefix");
  // The session owns the directory before any Wine command runs, so a throw further down still
  // stops the server and deletes the prefix through the destructor.
  auto session = std::make_unique<WineSession>(pattern, true);
  useEnvironment(session->prefix_);

  const ProcessResult server = runProcess({"wineserver", "-p"});
  if (server.exitCode != 0) throw std::runtime_error("wineserver -p failed: " + describe(server));
  const ProcessResult boot = runProcess({"wineboot", "--init"}, std::chrono::seconds(300));
  // A zero exit code is not enough: the Windows tree must exist too, which is also what attach
  // asks for later.
  if (boot.exitCode != 0 || !looksLikeOurPrefix(session->prefix_)) {
    throw std::runtime_error("wineboot --init failed in " + session->prefix_ + ": " + describe(boot));
  }
  return session;
}

std::unique_ptr<WineSession> WineSession::attach(const std::string& prefix) {
  if (!looksLikeOurPrefix(prefix)) return nullptr;
  useEnvironment(prefix);
  // Not an owner, so destroying this session leaves the server and the prefix to whoever started
  // them.
  return std::make_unique<WineSession>(prefix, false);
}

std::unique_ptr<WineSession> WineSession::fromStateFile(const std::string& stateFile) {
  std::ifstream in(stateFile);
  std::string prefix;
  // Only the first line counts; a missing or empty state file gives null.
  if (!std::getline(in, prefix)) return nullptr;
  return attach(prefix);
}

std::unique_ptr<WineSession> WineSession::adopt(const std::string& prefix) {
  // Checks the name but not the Windows tree, so a prefix whose boot never finished can still be
  // cleaned up. The environment is left alone until stop sets it.
  if (fs::path(prefix).filename().string().rfind(kPrefixStem, 0) != 0) return nullptr;
  return std::make_unique<WineSession>(prefix, true);
}

void WineSession::stop() {
  if (!owner_) return;
  // Cleared first, so a second stop, such as the destructor's after an explicit call, does
  // nothing.
  owner_ = false;
  // Another session may have changed WINEPREFIX since, and the commands below must reach this
  // prefix's server.
  useEnvironment(prefix_);
  runProcess({"wineserver", "-k"});
  // Waits for the server to end before its directory is deleted.
  runProcess({"wineserver", "-w"}, std::chrono::seconds(30));
  // remove_all does not follow symbolic links, so dosdevices/z: (the root directory) is only unlinked.
  const fs::path prefix(prefix_);
  // The constructor accepts any path, so the name is checked again before the recursive delete.
  if (prefix.filename().string().rfind(kPrefixStem, 0) == 0) {
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
  }
}

ProcessResult WineSession::wine(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

std::string windowsPath(const std::string& unixPath) {
  // Expects an absolute path: /tmp/a becomes Z:\tmp\a.
  std::string path = "Z:" + unixPath;
  for (char& ch : path) {
    if (ch == '/') ch = '\\';
  }
  return path;
}

}  // namespace AssocsetTest
