// A private temporary directory for one test or one tool run, removed with everything in it when the
// object goes out of scope; fixtures are written into it as files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace testsupport {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes the bytes to name inside the directory and returns the file's path.
  std::filesystem::path write(std::string_view name, const Bytes& bytes) const;
  // The same path as a wide string, as the programs take paths.
  std::wstring wide(std::string_view name) const { return (path_ / name).wstring(); }

private:
  std::filesystem::path path_;
};

Bytes readFile(const std::filesystem::path& path);

}  // namespace testsupport
