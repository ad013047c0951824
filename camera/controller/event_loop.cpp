// Asio-backed run loop. libusb's descriptors are watched with reactor waits; when one is ready,
// libusb handles its events without blocking and the wait is armed again.
#include "camera/controller/event_loop.h"

#include <poll.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <thread>

namespace camera {
namespace {

class AsioTimer final : public Timer, public std::enable_shared_from_this<AsioTimer> {
public:
  AsioTimer(asio::io_context& io, Duration delay, bool repeats, std::function<void()> fn)
      : timer_(io), delay_(delay), repeats_(repeats), fn_(std::move(fn)) {}

  void start() {
    timer_.expires_after(delay_);
    arm();
  }
  void invalidate() override {
    valid_ = false;
    timer_.cancel();
  }
  bool isValid() const override { return valid_; }

private:
  void arm() {
    // Like a run loop's timer, a pending wait keeps its timer alive until it fires or is invalidated.
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || !self->valid_) return;
      if (self->repeats_) {
        self->timer_.expires_at(self->timer_.expiry() + self->delay_);
        self->arm();
      } else {
        self->valid_ = false;
      }
      auto fn = self->fn_;  // the callback may invalidate and drop this timer
      fn();
    });
  }

  asio::steady_timer timer_;
  Duration delay_;
  bool repeats_;
  bool valid_ = true;
  std::function<void()> fn_;
};

}  // namespace

struct EventLoop::UsbWatch {
  UsbWatch(asio::io_context& io, int fd, short ev) : sd(io, fd), events(ev) {}
  ~UsbWatch() { sd.release(); }  // the descriptor belongs to libusb
  asio::posix::stream_descriptor sd;
  short events;
  bool removed = false;
};

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
  if (usb_) libusb_set_pollfd_notifiers(usb_, nullptr, nullptr, nullptr);
  for (auto& [fd, w] : watches_) {
    w->removed = true;
    w->sd.cancel();
  }
  watches_.clear();
}

void EventLoop::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

std::shared_ptr<Timer> EventLoop::schedule(Duration delay, bool repeats, std::function<void()> fn) {
  auto t = std::make_shared<AsioTimer>(io_, delay, repeats, std::move(fn));
  t->start();
  return t;
}

void EventLoop::sleepBlocking(Duration d) { std::this_thread::sleep_for(d); }

void EventLoop::stop() { io_.stop(); }

void EventLoop::run() {
  auto guard = asio::make_work_guard(io_);
  io_.restart();
  io_.run();
}

void EventLoop::attachUsb(libusb_context* ctx) {
  usb_ = ctx;
  const libusb_pollfd** fds = libusb_get_pollfds(ctx);
  if (fds) {
    for (const libusb_pollfd** p = fds; *p; ++p) watchFd((*p)->fd, (*p)->events);
    libusb_free_pollfds(fds);
  }
  libusb_set_pollfd_notifiers(ctx, &EventLoop::onFdAdded, &EventLoop::onFdRemoved, this);
}

void EventLoop::watchFd(int fd, short events) {
  unwatchFd(fd);
  auto w = std::make_shared<UsbWatch>(io_, fd, events);
  watches_[fd] = w;
  armWatch(w);
}

void EventLoop::unwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  it->second->removed = true;
  it->second->sd.cancel();
  watches_.erase(it);
}

void EventLoop::armWatch(const std::shared_ptr<UsbWatch>& w) {
  const auto type = (w->events & POLLOUT) ? asio::posix::stream_descriptor::wait_write
                                          : asio::posix::stream_descriptor::wait_read;
  w->sd.async_wait(type, [this, w](const std::error_code& ec) {
    if (ec || w->removed) return;
    handleUsbEvents();
    if (!w->removed) armWatch(w);
  });
}

void EventLoop::handleUsbEvents() {
  timeval zero{0, 0};
  libusb_handle_events_timeout_completed(usb_, &zero, nullptr);
}

void LIBUSB_CALL EventLoop::onFdAdded(int fd, short events, void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  // Called from inside libusb; the watch is set up on the loop, after libusb returns.
  asio::post(loop->io_, [loop, fd, events] { loop->watchFd(fd, events); });
}

void LIBUSB_CALL EventLoop::onFdRemoved(int fd, void* self) {
  // The descriptor is about to be closed: stop watching it now, not later.
  static_cast<EventLoop*>(self)->unwatchFd(fd);
}

}  // namespace camera
