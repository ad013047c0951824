// Assocset's command line: the version switches, the help text, removal mode or add mode over the
// camera's file types.
#pragma once

#include <string>
#include <vector>

#include "assocset/open_with_list.h"
#include "assocset/registry.h"

namespace Assocset {

// The viewer application's executable, as Explorer lists it.
inline const std::wstring kExecutableName = L"KESTO OMNIRA.exe";
inline const std::vector<std::wstring> kExtensions = {L".jpg", L".jpeg", L".dng", L".mov", L".mp4"};

// args are the arguments after the program name. Returns the exit code: 1 for the version switch "-v",
// otherwise 0 whatever happened to each extension.
int runCommand(const std::vector<std::wstring>& args, Registry& registry, const Output& out);

}  // namespace Assocset
