// Temporary directories made with mkdtemp.
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

// Makes a uniquely named directory under the system's temporary path, puts byte fixtures into it
// and deletes the tree on destruction. path_ is set only once mkdtemp has succeeded, since a
// throwing constructor means the destructor never runs.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "omnira-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp needs a terminated, writable buffer because it replaces the X characters in place.
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, const Bytes& bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
