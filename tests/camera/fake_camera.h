// An in-process camera for the controller tests: the simulated camera's PTP model behind the
// CameraDevice interface, and a browser whose devices the test plugs in and out.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/controller/camera_device.h"
#include "camera/controller/scheduler.h"
#include "camera_model.h"

namespace camtest {

// Each request runs against the model at once inside run(), but its answer goes through the
// scheduler, so a completion never runs before the request call has returned. The object must be
// held by a shared_ptr before requestOpenSession() is called, because shared_from_this() throws
// otherwise.
class FakeCamera final : public camera::CameraDevice, public std::enable_shared_from_this<FakeCamera> {
public:
  FakeCamera(camera::Scheduler& loop, camsim::CameraOptions options)
      : loop_(loop), model_(std::move(options)), name_(model_.options().model) {}

  const std::string& name() const override { return name_; }
  bool isCamera() const override { return true; }
  bool canAcceptPTPCommands() const override { return acceptsPtp; }
  void setDelegate(camera::CameraDeviceDelegate* d) override { delegate_ = d; }
  // As the USB camera does: ready on OK or "session already open", an error otherwise. The answer
  // comes `openSessionDelay` later, so a test can act while the session opens.
  void requestOpenSession() override {
    ++sessionRequests;
    // The callback holds a shared pointer to the camera, so a delayed answer finds it alive even
    // after the browser and the test have let go of it.
    run(0x1002, {1}, nullptr,
        [self = shared_from_this()](std::vector<uint8_t>, std::optional<std::vector<uint8_t>> r) {
          // An unplugged camera reports neither ready nor an error, so whoever asked for the
          // session hears nothing and depends on its own time-out.
          if (!self->delegate_ || self->gone) return;
          // Bytes 6 and 7 of the response hold the code, low byte first: 0x01, 0x20 gives 0x2001.
          // A missing response becomes 0 and is reported as "no answer".
          const uint16_t code = r ? static_cast<uint16_t>((*r)[6] | (*r)[7] << 8) : 0;
          if (code == 0x2001 || code == 0x201E) return self->delegate_->deviceDidBecomeReady(*self);
          self->delegate_->didOpenSessionWithError(*self, code ? "refused" : "no answer");
        },
        openSessionDelay);
  }
  void requestSendPTPCommand(std::vector<uint8_t> command, ptp::DataOut out, Completion done) override {
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    const uint16_t op = static_cast<uint16_t>(command[6] | command[7] << 8);
    std::vector<uint32_t> params;
    // Parameters follow the 12-byte container header as little-endian 32-bit values. A 20-byte
    // command gives two, at offsets 12 and 16; a tail shorter than four bytes is ignored.
    for (size_t at = 12; at + 4 <= command.size(); at += 4)
      params.push_back(command[at] | command[at + 1] << 8 | command[at + 2] << 16 |
                       static_cast<uint32_t>(command[at + 3]) << 24);
    run(op, params, out, [this, done](std::vector<uint8_t> in, std::optional<std::vector<uint8_t>> r) {
      // Lowered before done runs, because done may send the next command straight away. The other
      // order would record two in flight for a caller that sends strictly one by one.
      --inFlight;
      done(std::move(in), std::move(r));
    });
  }

  camsim::CameraModel& model() { return model_; }
  bool acceptsPtp = true;
  camera::Duration openSessionDelay{};
  // Set by FakeBrowser::unplug() and cleared by plug(). While it is set, run() still passes
  // commands to the model but answers with no data and no response.
  bool gone = false;
  int sessionRequests = 0;
  int inFlight = 0;
  int maxInFlight = 0;

private:
  void run(uint16_t op, std::vector<uint32_t> params, const ptp::DataOut& out, Completion done,
           camera::Duration delay = {}) {
    model_.command(op, 0, std::move(params));
    if (out) {
      // Read as the transport reads it: piece by piece, never the whole at once.
      std::vector<uint8_t> piece(64 * 1024);
      // A 1 MiB object arrives in 16 pieces of 64 KiB; for other sizes n shortens the last one. A
      // failed read ends the data phase early, and finish() still follows.
      for (uint64_t at = 0; at < out->size(); at += piece.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), out->size() - at));
        if (!out->read(at, piece.data(), n)) break;
        model_.dataOut({piece.data(), n});
      }
    }
    camsim::Reply r = model_.finish();
    std::optional<std::vector<uint8_t>> response;
    // A reply code of 0 stands for silence: response stays empty, just as for an unplugged camera.
    // This is decided when the command runs, not when the answer is delivered.
    if (r.code && !gone) {
      std::vector<uint8_t> c(12 + 4 * r.params.size());
      // The length fits in the first byte as long as the container stays below 256 bytes; one
      // parameter makes 16.
      c[0] = static_cast<uint8_t>(c.size());
      c[4] = 3;
      c[6] = static_cast<uint8_t>(r.code);
      c[7] = static_cast<uint8_t>(r.code >> 8);
      for (size_t i = 0; i < r.params.size(); ++i) std::memcpy(&c[12 + 4 * i], &r.params[i], 4);
      response = std::move(c);
    }
    std::vector<uint8_t> data = r.data && !gone ? *r.data : std::vector<uint8_t>{};
    if (r.leaveAfter) leaving = true;
    // It must be mutable because it moves its buffers out, so it can deliver only once.
    auto answer = [done, data = std::move(data), response = std::move(response)]() mutable {
      done(std::move(data), std::move(response));
    };
    if (delay == camera::Duration{}) return loop_.post(std::move(answer));
    loop_.schedule(delay, false, std::move(answer));  // the test's loop keeps it until it fires
  }

public:
  bool leaving = false;  // the camera said it restarts; the test unplugs it

private:
  camera::Scheduler& loop_;
  // Declared before name_, which the constructor initialises from this model's options; members
  // are built in declaration order.
  camsim::CameraModel model_;
  std::string name_;
  camera::CameraDeviceDelegate* delegate_ = nullptr;
};

// Devices are remembered whether or not anyone is browsing, so a camera plugged in early is
// announced by the next start(). Posted announcements use the raw this pointer, so the loop must
// be drained before the browser is destroyed.
class FakeBrowser final : public camera::DeviceBrowser {
public:
  explicit FakeBrowser(camera::Scheduler& loop) : loop_(loop) {}

  void setDelegate(camera::DeviceBrowserDelegate* d) override { delegate_ = d; }
  void start() override {
    browsing_ = true;
    ++starts;
    for (auto& d : devices_)
      loop_.post([this, d] {
        // Checked again when the task runs, since the test may have stopped browsing or unplugged
        // the camera after start() returned.
        if (browsing_ && delegate_ && std::find(devices_.begin(), devices_.end(), d) != devices_.end())
          delegate_->didAddDevice(d, false);
      });
  }
  void stop() override {
    browsing_ = false;
    ++stops;
  }
  bool isBrowsing() const override { return browsing_; }

  void plug(std::shared_ptr<FakeCamera> d) {
    d->gone = false;
    devices_.push_back(d);
    // Unlike start(), this calls the delegate directly, before plug() returns.
    if (browsing_ && delegate_) delegate_->didAddDevice(d, false);
  }
  void unplug(const std::shared_ptr<FakeCamera>& d) {
    std::erase(devices_, d);
    // Set before the delegate is told, so anything it sends to the camera in reaction already goes
    // unanswered. The removal is reported even while browsing is stopped.
    d->gone = true;
    if (delegate_) delegate_->didRemoveDevice(d, false);
  }
  int starts = 0;
  int stops = 0;

private:
  camera::Scheduler& loop_;
  camera::DeviceBrowserDelegate* delegate_ = nullptr;
  bool browsing_ = false;
  std::vector<std::shared_ptr<FakeCamera>> devices_;
};

}  // namespace camtest
