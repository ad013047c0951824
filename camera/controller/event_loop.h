// The one event loop of a camera tool, on the main thread: Asio's io_context carrying timers,
// posted calls (also from other threads) and libusb's events. libusb's descriptors are level-
// triggered; a helper thread only waits for them to become ready and then hands the handling of
// the events to the loop, waiting until it is done before it looks again.
#pragma once

#include <libusb.h>

#include <asio/io_context.hpp>
#include <memory>

#include "camera/controller/scheduler.h"

namespace camera {

class EventLoop final : public Scheduler {
public:
  EventLoop();
  ~EventLoop() override;

  void post(std::function<void()> fn) override;  // thread-safe
  std::shared_ptr<Timer> schedule(Duration delay, bool repeats, std::function<void()> fn) override;
  void sleepBlocking(Duration d) override;
  void stop() override;

  // Runs until stop().
  void run();
  // Watches libusb's descriptors on this loop so that its transfers and hot-plug events are handled
  // here; call once, before run(). The context must outlive the loop's run.
  void attachUsb(libusb_context* ctx);

  asio::io_context& context() { return io_; }

private:
  class UsbWaiter;

  asio::io_context io_;
  std::unique_ptr<UsbWaiter> usbWaiter_;
};

}  // namespace camera
