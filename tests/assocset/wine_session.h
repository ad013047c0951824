// A throw-away Wine prefix with one persistent wineserver, shared by all Wine tests of a run: made in
// a new temporary directory, booted headless, and removed again with its server at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "process.h"

namespace AssocsetTest {

class WineSession {
 public:
  // Makes and boots a fresh prefix; the session owns it. Throws std::runtime_error saying what is
  // missing (Wine not installed, boot failed).
  static std::unique_ptr<WineSession> start();
  // A prefix that another process started and will stop; nullptr when it no longer exists.
  static std::unique_ptr<WineSession> attach(const std::string& prefix);

  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;
  ~WineSession();

  // Kills the server and every Wine process of the prefix and deletes the prefix (owned sessions
  // only; an attached one is left as it is).
  void stop();

  const std::string& prefix() const { return prefix_; }

  // Runs a Windows program of the prefix, or any program under `wine`: {"reg", "query", ...}.
  ProcessResult wine(const std::vector<std::string>& args) const;

  // The session recorded in a state file by the start of a test run, if it is still there.
  static std::unique_ptr<WineSession> fromStateFile(const std::string& stateFile);
  // Takes over a prefix made by start() in another process, to stop it.
  static std::unique_ptr<WineSession> adopt(const std::string& prefix);

  // Leaves the prefix and its server running after this object is gone (for another process to stop).
  void detach() { owner_ = false; }

  WineSession(std::string prefix, bool owner);

 private:
  static void useEnvironment(const std::string& prefix);

  std::string prefix_;
  bool owner_;
};

// "Z:\..." for a path on the Unix side.
std::string windowsPath(const std::string& unixPath);

}  // namespace AssocsetTest
