// Dispatches the command line and walks the extension table.
#include "assocset/command.h"

#include "lib/version/version.h"

namespace Assocset {
namespace {

// Turns the arguments into one exit code: the information switches print and return at once, while
// the other command lines fall through to a loop over kExtensions. There each extension gets its
// own OpenWithList, which must be opened before it is edited. A failure stays with its extension,
// so the remaining ones are still handled.
const wchar_t* const kUsage =
    L"Usage: Assocset.exe              add KESTO OMNIRA.exe to Explorer's Open-With lists of\n"
    L"                                 .jpg .jpeg .dng .mov .mp4 (current user)\n"
    L"       Assocset.exe remove       take it out again\n"
    L"       Assocset.exe -v           print the helper's version and exit with code 1\n"
    L"       Assocset.exe --version    print the release and exit\n"
    L"       Assocset.exe --help       this text\n";

}  // namespace

int runCommand(const std::vector<std::wstring>& args, Registry& registry, const Output& out) {
  // The switches count only when they are the whole command line, spelt exactly.
  if (args.size() == 1 && args[0] == L"-v") {
    out(L"Assocset.exe version 1.0.0.2018.02.27.\n");
    return 1;
  }
  if (args.size() == 1 && args[0] == L"--version") {
    // kVersion holds narrow characters; they are widened one by one, which suits plain ASCII.
    out(L"Assocset " + std::wstring(omnira::kVersion.begin(), omnira::kVersion.end()) + L"\n");
    return 0;
  }
  if (args.size() == 1 && args[0] == L"--help") {
    out(kUsage);
    return 0;
  }
  // No argument, an unknown word or "remove" followed by another argument leaves this false, which
  // means add mode.
  const bool removal = args.size() == 1 && args[0] == L"remove";

  for (const std::wstring& extension : kExtensions) {
    OpenWithList list(registry, out);
    if (!list.openForExtension(extension)) {
      out(L"Open OpenWithList for '" + extension + L"' failed.\n");
      continue;
    }
    if (removal) {
      list.remove(kExecutableName);
    } else {
      list.add(kExecutableName);
    }
  }
  return 0;
}

}  // namespace Assocset
