// A fixture for running Assocset's command against the in-memory registry: seeds Open-With lists the
// way Explorer writes them, captures the console text, and checks after every test that each key was
// closed and opened with the right access.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "assocset/command.h"
#include "assocset/reg_sz.h"
#include "memory_registry.h"

namespace AssocsetTest {

inline const std::wstring kFileExts = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
inline const std::wstring kExe = L"KESTO OMNIRA.exe";

inline std::wstring listPath(const std::wstring& extension) {
  return kFileExts + L"\\" + extension + L"\\OpenWithList";
}

// A REG_SZ value holding text without a terminating null (Explorer's and Assocset's form).
inline RegValue bareString(const std::wstring& text) { return RegValue{Assocset::kRegSz, Assocset::toRegSz(text)}; }

inline void PrintTo(const RegValue& value, std::ostream* os) {
  *os << "{type " << value.type << ", " << value.data.size() << " bytes:";
  for (std::uint8_t byte : value.data) *os << ' ' << static_cast<int>(byte);
  *os << '}';
}

class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override { registry.addKey(kFileExts); }

  void TearDown() override {
    EXPECT_EQ(registry.openHandles(), 0u) << "a registry key was left open";
    for (std::uint32_t mask : registry.accessMasks()) EXPECT_EQ(mask, Assocset::kKeyAccess);
    for (std::uint32_t options : registry.createOptions()) EXPECT_EQ(options, Assocset::kOptionNonVolatile);
  }

  int run(const std::vector<std::wstring>& args = {}) {
    output.clear();
    return Assocset::runCommand(args, registry, [this](const std::wstring& line) { output += line; });
  }

  // letters: letter -> program, written like Explorer does (no terminating null).
  void seedList(const std::wstring& extension, const std::wstring& mru,
                const std::map<wchar_t, std::wstring>& letters) {
    const std::wstring path = listPath(extension);
    registry.addKey(path);
    for (const auto& [letter, program] : letters) {
      const RegValue value = bareString(program);
      registry.putValue(path, std::wstring(1, letter), value.type, value.data);
    }
    const RegValue list = bareString(mru);
    registry.putValue(path, L"MRUList", list.type, list.data);
  }

  std::optional<RegValue> listValue(const std::wstring& extension, const std::wstring& name) const {
    return registry.value(listPath(extension), name);
  }

  // The values of one extension's list, or an empty map when the key does not exist.
  std::map<std::wstring, RegValue, CaseInsensitiveLess> listValues(const std::wstring& extension) const {
    const RegSnapshot all = registry.snapshot();
    const auto it = all.find(listPath(extension));
    return it == all.end() ? std::map<std::wstring, RegValue, CaseInsensitiveLess>{} : it->second;
  }

  MemoryRegistry registry;
  std::wstring output;
};

}  // namespace AssocsetTest
