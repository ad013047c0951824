// Owns one open registry key and closes it when it goes out of scope.
#pragma once

#include <utility>

#include "assocset/registry.h"

namespace Assocset {

// Holds a handle together with the registry that must close it, and a zero handle means there is
// nothing to close. Moving hands over that duty by zeroing the source, and copying is ruled out,
// so one handle is not closed by two owners.
class RegKey {
 public:
  RegKey() = default;
  RegKey(Registry& registry, RegHandle handle) : registry_(&registry), handle_(handle) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept
      : registry_(other.registry_), handle_(std::exchange(other.handle_, RegHandle{})) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      // The key held so far is closed first; overwriting handle_ would leak it.
      close();
      registry_ = other.registry_;
      handle_ = std::exchange(other.handle_, RegHandle{});
    }
    return *this;
  }
  ~RegKey() { close(); }

  RegHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != RegHandle{}; }

  void close() {
    if (handle_ != RegHandle{}) registry_->closeKey(std::exchange(handle_, RegHandle{}));
  }

 private:
  Registry* registry_ = nullptr;
  RegHandle handle_{};
};

}  // namespace Assocset
