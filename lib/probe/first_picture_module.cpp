// The first picture through the decoding module, loaded on the first movie: the codec libraries (over a
// hundred shared objects) cost more to load than a whole still report, so only movies pay for them.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "gltk/console.h"
#include "gltk/wchar.h"
#include "probe/first_picture.h"

namespace FirstPicture {

namespace {

std::string programFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  const std::string program(buffer, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// Loaded once and kept for the process (batch mode asks for every movie of the list).
ModuleEntry entry() {
  static const ModuleEntry loaded = [] () -> ModuleEntry {
    const std::string path = programFolder() + kModuleFromProgram;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = ::dlerror();
      GLTK::Console::out(L"The decoder module cannot be loaded - %ls\n", GLTK::wchar::mbs2wcs(error ? error : path).c_str());
      return nullptr;
    }
    auto found = reinterpret_cast<ModuleEntry>(::dlsym(module, kModuleEntry));
    if (found == nullptr) GLTK::Console::out(L"The decoder module has no entry omnira_first_picture_describe.\n");
    return found;
  }();
  return loaded;
}

}  // namespace

Description describe(const std::string& path, const MP4::Container* movie) {
  if (movie != nullptr) {
    if (std::optional<Description> fromBoxes = describeFromBoxes(*movie)) return *fromBoxes;
  }
  Description description;
  const ModuleEntry describeMovie = entry();
  if (describeMovie == nullptr) return description;
  description.described =
      describeMovie(path.c_str(), &description.width, &description.height, &description.frameRate) == 1;
  return description;
}

}  // namespace FirstPicture
