// Assocset.exe: puts the viewer application into Explorer's Open-With lists of the camera's file
// types for the current user ("remove" takes it out again).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assocset/command.h"
#include "assocset/win32_registry.h"

int wmain(int argc, wchar_t** argv) {
  // Wide output through a byte stream would go through the ANSI code page; UTF-8 keeps every
  // character and reads the same in a console, a pipe or Wine.
  _setmode(_fileno(stdout), _O_U8TEXT);

  const std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Assocset::Win32Registry registry;
  return Assocset::runCommand(args, registry, [](const std::wstring& line) {
    std::fputws(line.c_str(), stdout);
    std::fflush(stdout);
  });
}
