// A fence after the commands of a pass: waiting on it means the GPU has finished them. Where the
// driver has no fences, the wait falls back to glFinish.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

namespace GLTK {

class Sync {
public:
  static constexpr uint64_t kForever = ~uint64_t{0};

  Sync();
  virtual ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // Waits until the guarded commands are done (nanoseconds; kForever waits without bound).
  void wait(uint64_t timeout = kForever) const { (this->*wait_)(timeout); }
  bool hasFence() const { return fence_ != nullptr; }

private:
  void waitWithSync(uint64_t timeout) const;
  void waitWithFinish(uint64_t timeout) const;

  GLsync fence_ = nullptr;
  void (Sync::*wait_)(uint64_t) const = &Sync::waitWithFinish;
};

}  // namespace GLTK
