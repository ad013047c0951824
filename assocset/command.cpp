// Dispatches the command line and walks the extension table.
#include "assocset/command.h"

namespace Assocset {

int runCommand(const std::vector<std::wstring>& args, Registry& registry, const Output& out) {
  // Both switches count only when they are the whole command line, spelt exactly.
  if (args.size() == 1 && args[0] == L"-v") {
    out(L"Assocset.exe version 1.0.0.2018.02.27.\n");
    return 1;
  }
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
