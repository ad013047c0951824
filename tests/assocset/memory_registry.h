// An in-memory HKEY_CURRENT_USER behind the registry interface, so the Open-With logic runs natively:
// case-insensitive key and value names, Win32 status codes, handle bookkeeping, and failures that
// a test can plant on chosen operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assocset/registry.h"

namespace AssocsetTest {

struct CaseInsensitiveLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

struct RegValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

// Every key (by path below HKEY_CURRENT_USER) with its values; keys without values are listed too.
using RegSnapshot = std::map<std::wstring, std::map<std::wstring, RegValue, CaseInsensitiveLess>, CaseInsensitiveLess>;

class MemoryRegistry final : public Assocset::Registry {
 public:
  enum class Op { open, create, query, set, remove };

  MemoryRegistry();

  // The next `times` operations op on the key path (and, for value operations, the value name; empty
  // matches any) fail with status. times 0 means every time.
  void failOn(Op op, const std::wstring& path, const std::wstring& name, long status, int times = 0);

  void addKey(const std::wstring& path);
  void putValue(const std::wstring& path, const std::wstring& name, std::uint32_t type,
                std::vector<std::uint8_t> data);
  // REG_SZ with its terminating null, as "reg add" and most programs write it.
  void putString(const std::wstring& path, const std::wstring& name, const std::wstring& text);
  std::optional<RegValue> value(const std::wstring& path, const std::wstring& name) const;
  bool hasKey(const std::wstring& path) const;
  RegSnapshot snapshot() const;

  std::size_t openHandles() const { return handles_.size(); }
  std::size_t handlesEverOpened() const { return opened_; }
  const std::set<std::uint32_t>& accessMasks() const { return accessMasks_; }
  const std::set<std::uint32_t>& createOptions() const { return createOptions_; }

  Assocset::RegHandle currentUser() const override;
  long openKey(Assocset::RegHandle parent, const std::wstring& subKey, std::uint32_t access,
               Assocset::RegHandle& result) override;
  long createKey(Assocset::RegHandle parent, const std::wstring& subKey, std::uint32_t options,
                 std::uint32_t access, Assocset::RegHandle& result) override;
  long queryValue(Assocset::RegHandle key, const std::wstring& name, std::uint32_t& type, std::uint8_t* data,
                  std::uint32_t& size) override;
  long setValue(Assocset::RegHandle key, const std::wstring& name, std::uint32_t type, const std::uint8_t* data,
                std::uint32_t size) override;
  long deleteValue(Assocset::RegHandle key, const std::wstring& name) override;
  long closeKey(Assocset::RegHandle key) override;

 private:
  struct Node {
    std::wstring path;
    std::map<std::wstring, std::unique_ptr<Node>, CaseInsensitiveLess> keys;
    std::map<std::wstring, RegValue, CaseInsensitiveLess> values;
  };
  struct Failure {
    Op op;
    std::wstring path;
    std::wstring name;
    long status;
    int remaining;
  };

  Node* find(Node* from, const std::wstring& subKey) const;
  Node* make(Node* from, const std::wstring& subKey);
  Node* node(Assocset::RegHandle handle) const;
  Assocset::RegHandle issue(Node* target);
  std::optional<long> plantedFailure(Op op, const std::wstring& path, const std::wstring& name);
  static std::wstring join(const std::wstring& parent, const std::wstring& child);
  static void collect(const Node& from, RegSnapshot& into);

  Node root_;
  std::map<Assocset::RegHandle, Node*> handles_;
  Assocset::RegHandle next_ = 0x1000;
  std::size_t opened_ = 0;
  std::vector<Failure> failures_;
  std::set<std::uint32_t> accessMasks_;
  std::set<std::uint32_t> createOptions_;
};

}  // namespace AssocsetTest
