// Tagscope: describes a camera movie, JPEG or DNG on one "result: " line of JSON for the viewer.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "mp4/file_rewrite.h"
#include "probe/meta_reader.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  GLTK::Console::init_locale();
  // "-set1" may rewrite a movie through a hidden temporary file: an interrupted run takes it away.
  MP4::removeTemporaryFilesOnSignals();
  // A record file or rewrite that reaches the shell's size limit fails with a reason instead of
  // killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // "--json" reports every file named; otherwise only the first arguments are looked at.
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || (argv[i] != nullptr && std::strcmp(argv[i], "--json") == 0);
  const int count = json || argc < MetaReader::kMaxArguments ? argc : MetaReader::kMaxArguments;
  std::vector<std::wstring> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(GLTK::wchar::mbs2wcs(argv[i] != nullptr ? argv[i] : ""));
  return MetaReader::process(count, arguments.data(), std::cin) & 0xFF;
}
