// The one event loop of a camera tool, on the main thread: Asio's io_context carrying timers,
// posted calls (also from other threads) and libusb's file descriptors.
#pragma once

#include <libusb.h>

#include <asio/io_context.hpp>
#include <map>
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
  struct UsbWatch;
  void watchFd(int fd, short events);
  void unwatchFd(int fd);
  void armWatch(const std::shared_ptr<UsbWatch>& w);
  void handleUsbEvents();
  static void LIBUSB_CALL onFdAdded(int fd, short events, void* self);
  static void LIBUSB_CALL onFdRemoved(int fd, void* self);

  asio::io_context io_;
  libusb_context* usb_ = nullptr;
  std::map<int, std::shared_ptr<UsbWatch>> watches_;
};

}  // namespace camera
