// assocset_wine_session start|stop STATE_FILE: the test run's set-up and clean-up steps around the
// Wine tests, so that all of them share one prefix and one wineserver.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "wine_session.h"

namespace {

void stop(const std::string& stateFile) {
  std::string prefix;
  {
    std::ifstream in(stateFile);
    std::getline(in, prefix);
  }
  std::filesystem::remove(stateFile);
  if (auto session = AssocsetTest::WineSession::adopt(prefix)) {
    session->stop();
    std::printf("Wine prefix %s removed\n", prefix.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: assocset_wine_session start|stop STATE_FILE\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::string stateFile = argv[2];
  try {
    if (command == "start") {
      // A session left behind by an interrupted run goes first.
      stop(stateFile);
      auto session = AssocsetTest::WineSession::start();
      std::ofstream(stateFile) << session->prefix() << '\n';
      std::printf("Wine prefix %s ready\n", session->prefix().c_str());
      session->detach();  // it lives on until "stop"
      return 0;
    }
    if (command == "stop") {
      stop(stateFile);
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "assocset_wine_session %s: %s\n", command.c_str(), error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: assocset_wine_session start|stop STATE_FILE\n");
  return 2;
}
