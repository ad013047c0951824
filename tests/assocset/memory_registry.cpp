// In-memory registry for the native tests.
#include "memory_registry.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace AssocsetTest {

namespace {

// Answers registry calls from a tree of nodes held in memory. A call turns its handle into a node,
// lets plantedFailure step in, and only then looks up or changes keys and values. Tests seed and
// inspect the same tree through addKey, putValue, value and snapshot, which bypass handles,
// planted failures and the access records. Nodes are not removed one by one, so the pointers in
// handles_ stay valid while the tree lives.
constexpr Assocset::RegHandle kCurrentUser = 1;
constexpr long kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

// Folds A to Z only and ignores the locale, so "MRUList" equals "mrulist" while letters outside
// ASCII must match exactly. sameText and CaseInsensitiveLess both use it and so agree on which
// names are equal.
wchar_t fold(wchar_t ch) { return ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch - L'A' + L'a') : ch; }

bool sameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

std::vector<std::wstring> components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t ch : path) {
    if (ch == L'\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has unspecified contents, so it must be cleared before the next part
      // is collected.
      part.clear();
    } else {
      part.push_back(ch);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

// Names that fold alike are one map key. Writing a value under another spelling replaces its data
// but keeps the spelling stored first.
bool CaseInsensitiveLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) { return fold(x) < fold(y); });
}

MemoryRegistry::MemoryRegistry() = default;

void MemoryRegistry::failOn(Op op, const std::wstring& path, const std::wstring& name, long status, int times) {
  failures_.push_back(Failure{op, path, name, status, times});
}

// The first fitting plant wins, in the order failOn added them. Paths are compared as whole
// strings, not part by part, so a plant must have the same backslashes as the node's path joined
// with the subkey.
std::optional<long> MemoryRegistry::plantedFailure(Op op, const std::wstring& path, const std::wstring& name) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->op != op || !sameText(it->path, path)) continue;
    if (!it->name.empty() && !sameText(it->name, name)) continue;
    // Copied first because the erase below destroys the element. Planted with times 2, the count
    // goes 2, 1, 0 and the second hit removes the plant; with times 0 the left-hand test fails and
    // the plant stays.
    const long status = it->status;
    if (it->remaining > 0 && --it->remaining == 0) failures_.erase(it);
    return status;
  }
  return std::nullopt;
}

std::wstring MemoryRegistry::join(const std::wstring& parent, const std::wstring& child) {
  return parent.empty() ? child : parent + L"\\" + child;
}

MemoryRegistry::Node* MemoryRegistry::find(Node* from, const std::wstring& subKey) const {
  Node* at = from;
  for (const std::wstring& part : components(subKey)) {
    const auto it = at->keys.find(part);
    if (it == at->keys.end()) return nullptr;
    at = it->second.get();
  }
  return at;
}

MemoryRegistry::Node* MemoryRegistry::make(Node* from, const std::wstring& subKey) {
  Node* at = from;
  for (const std::wstring& part : components(subKey)) {
    auto& slot = at->keys[part];
    if (!slot) {
      slot = std::make_unique<Node>();
      // The path keeps the spelling used at creation; snapshot and plantedFailure both depend on
      // it. The root's path is empty, so top-level keys get no leading backslash.
      slot->path = join(at->path, part);
    }
    at = slot.get();
  }
  return at;
}

MemoryRegistry::Node* MemoryRegistry::node(Assocset::RegHandle handle) const {
  // The root's handle is not in handles_, so it does not count as open, and closeKey answers
  // kInvalidHandle for it.
  if (handle == kCurrentUser) return const_cast<Node*>(&root_);
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

Assocset::RegHandle MemoryRegistry::issue(Node* target) {
  // Numbers only go up, so a closed handle is not reissued for another key, and using it again
  // gives kInvalidHandle.
  const Assocset::RegHandle handle = next_++;
  handles_[handle] = target;
  ++opened_;
  return handle;
}

void MemoryRegistry::addKey(const std::wstring& path) { make(&root_, path); }

void MemoryRegistry::putValue(const std::wstring& path, const std::wstring& name, std::uint32_t type,
                              std::vector<std::uint8_t> data) {
  // Stores the bytes as given, without the terminator allowance that setValue makes.
  make(&root_, path)->values[name] = RegValue{type, std::move(data)};
}

void MemoryRegistry::putString(const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  std::vector<std::uint8_t> data;
  // Writes one little-endian 16-bit unit per character, so text must stay within the Basic
  // Multilingual Plane.
  for (wchar_t ch : text) {
    data.push_back(static_cast<std::uint8_t>(ch & 0xFF));
    data.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(ch) >> 8) & 0xFF));
  }
  data.push_back(0);
  data.push_back(0);
  putValue(path, name, Assocset::kRegSz, std::move(data));
}

std::optional<RegValue> MemoryRegistry::value(const std::wstring& path, const std::wstring& name) const {
  const Node* key = find(const_cast<Node*>(&root_), path);
  if (!key) return std::nullopt;
  const auto it = key->values.find(name);
  if (it == key->values.end()) return std::nullopt;
  return it->second;
}

bool MemoryRegistry::hasKey(const std::wstring& path) const {
  return find(const_cast<Node*>(&root_), path) != nullptr;
}

// Copies the values of each node on the way down, so later writes do not alter a snapshot already
// taken.
void MemoryRegistry::collect(const Node& from, RegSnapshot& into) {
  into[from.path] = from.values;
  for (const auto& [name, child] : from.keys) collect(*child, into);
}

RegSnapshot MemoryRegistry::snapshot() const {
  RegSnapshot all;
  collect(root_, all);
  return all;
}

Assocset::RegHandle MemoryRegistry::currentUser() const { return kCurrentUser; }

long MemoryRegistry::openKey(Assocset::RegHandle parent, const std::wstring& subKey, std::uint32_t access,
                             Assocset::RegHandle& result) {
  result = 0;
  Node* from = node(parent);
  if (!from) return kInvalidHandle;
  // Recorded before the planted failure and the lookup, so the access asked for is checked even
  // when the open fails.
  accessMasks_.insert(access);
  if (const auto failure = plantedFailure(Op::open, join(from->path, subKey), L"")) return *failure;
  Node* target = find(from, subKey);
  if (!target) return Assocset::Status::kFileNotFound;
  result = issue(target);
  return Assocset::Status::kSuccess;
}

long MemoryRegistry::createKey(Assocset::RegHandle parent, const std::wstring& subKey, std::uint32_t options,
                               std::uint32_t access, Assocset::RegHandle& result) {
  result = 0;
  Node* from = node(parent);
  if (!from) return kInvalidHandle;
  accessMasks_.insert(access);
  createOptions_.insert(options);
  if (const auto failure = plantedFailure(Op::create, join(from->path, subKey), L"")) return *failure;
  // An existing key is opened with its values intact, because make creates only the missing parts.
  result = issue(make(from, subKey));
  return Assocset::Status::kSuccess;
}

long MemoryRegistry::queryValue(Assocset::RegHandle key, const std::wstring& name, std::uint32_t& type,
                                std::uint8_t* data, std::uint32_t& size) {
  Node* at = node(key);
  if (!at) return kInvalidHandle;
  if (const auto failure = plantedFailure(Op::query, at->path, name)) return *failure;
  const auto it = at->values.find(name);
  if (it == at->values.end()) return Assocset::Status::kFileNotFound;
  const RegValue& found = it->second;
  type = found.type;
  const auto needed = static_cast<std::uint32_t>(found.data.size());
  // A short buffer gets the needed size and no data. With null data this test is skipped, so the
  // call succeeds and reports just type and size.
  if (data && needed > size) {
    size = needed;
    return Assocset::Status::kMoreData;
  }
  if (data) std::copy(found.data.begin(), found.data.end(), data);
  size = needed;
  return Assocset::Status::kSuccess;
}

long MemoryRegistry::setValue(Assocset::RegHandle key, const std::wstring& name, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size) {
  Node* at = node(key);
  if (!at) return kInvalidHandle;
  if (const auto failure = plantedFailure(Op::set, at->path, name)) return *failure;
  constexpr std::uint32_t kExpandSz = 2;
  constexpr std::uint32_t kMultiSz = 7;
  if ((type == Assocset::kRegSz || type == kExpandSz || type == kMultiSz) && size >= 2) {
    // NT's allowance for a forgotten terminator, as Windows and Wine make it: it looks one unit past
    // the data (ASan reports a buffer too short to allow that).
    const std::size_t last = (size / 2 - 1) * 2;
    // For a two-byte "a", last is 0: bytes 0 and 1 are the letter, and bytes 2 and 3 lie past the
    // data. If those two are zero, size becomes 4 and the terminator is stored too.
    const bool lastIsNull = data[last] == 0 && data[last + 1] == 0;
    const bool nextIsNull = data[last + 2] == 0 && data[last + 3] == 0;
    if (!lastIsNull && nextIsNull) size += 2;
  }
  at->values[name] = RegValue{type, std::vector<std::uint8_t>(data, data + size)};
  return Assocset::Status::kSuccess;
}

long MemoryRegistry::deleteValue(Assocset::RegHandle key, const std::wstring& name) {
  Node* at = node(key);
  if (!at) return kInvalidHandle;
  if (const auto failure = plantedFailure(Op::remove, at->path, name)) return *failure;
  // erase returns how many values it removed, so a missing name becomes kFileNotFound.
  return at->values.erase(name) ? Assocset::Status::kSuccess : Assocset::Status::kFileNotFound;
}

long MemoryRegistry::closeKey(Assocset::RegHandle key) {
  return handles_.erase(key) ? Assocset::Status::kSuccess : kInvalidHandle;
}

}  // namespace AssocsetTest
