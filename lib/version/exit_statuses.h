// One row of a program's table of exit statuses. Each program keeps its table beside the constants
// its code returns; the manual page's EXIT STATUS section and the README's list are written from it
// (tests/packaging/docs_agree_test.cpp fails when they differ).
#pragma once

#include <string_view>

namespace omnira {

struct ExitStatusMeaning {
  int status;
  std::string_view meaning;  // one sentence, plain text
};

}  // namespace omnira
