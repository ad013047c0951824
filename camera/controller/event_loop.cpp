// Asio-backed run loop. libusb's descriptors are watched with reactor waits; when one is ready,
// libusb handles its events without blocking and the wait is armed again.
#include "camera/controller/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <thread>

namespace camera {
namespace {

// Runs timers, posted calls and USB event handling on the thread that calls run(). A timer is an
// Asio wait that holds a reference to itself while pending. For USB, a helper thread polls the
// descriptors, posts the handling to the io_context and blocks until that handler reports back
// through handled_, so libusb's events are processed on the loop's thread.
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
      // A cancelled wait arrives with an error. The flag covers a wait that had already completed
      // when invalidate() ran, which cancel() can no longer take back.
      if (ec || !self->valid_) return;
      if (self->repeats_) {
        // Counts from the planned expiry, not from now, so lateness does not add up: with a 100 ms
        // delay, a call made at 107 ms is followed by one due at 200 ms.
        self->timer_.expires_at(self->timer_.expiry() + self->delay_);
        // Armed before the callback runs, so that an invalidate() inside the callback cancels this
        // next wait.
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

class EventLoop::UsbWaiter {
public:
  UsbWaiter(asio::io_context& io, libusb_context* ctx) : io_(io), ctx_(ctx), wake_(eventfd(0, EFD_CLOEXEC)) {
    libusb_set_pollfd_notifiers(ctx_, &UsbWaiter::changed, &UsbWaiter::removed, this);
    thread_ = std::thread([this] { run(); });
  }
  ~UsbWaiter() {
    libusb_set_pollfd_notifiers(ctx_, nullptr, nullptr, nullptr);
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      handled_ = true;
    }
    cv_.notify_all();
    signal();
    thread_.join();
    close(wake_);
  }

private:
  static void LIBUSB_CALL changed(int, short, void* self) { static_cast<UsbWaiter*>(self)->signal(); }
  static void LIBUSB_CALL removed(int, void* self) { static_cast<UsbWaiter*>(self)->signal(); }
  void signal() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      // Slot 0 is the wake-up descriptor and libusb's follow. The list is rebuilt each round,
      // which is how descriptors added or removed since the last poll are picked up.
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      if (const libusb_pollfd** list = libusb_get_pollfds(ctx_)) {
        for (const libusb_pollfd** p = list; *p; ++p) fds.push_back({(*p)->fd, (*p)->events, 0});
        libusb_free_pollfds(list);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      {
        std::lock_guard lock(m_);
        if (stopping_) return;
      }
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        // Reading resets the eventfd counter, so several signals collapse into one wake-up; left
        // unread, it would make the next poll return at once.
        [[maybe_unused]] auto n = read(wake_, &count, sizeof count);
      }
      bool ready = false;
      for (size_t i = 1; i < fds.size(); ++i) ready = ready || fds[i].revents != 0;
      if (!ready) continue;
      {
        std::lock_guard lock(m_);
        // Cleared before posting: if it were cleared afterwards, a quick handler's true could be
        // overwritten and the wait below would not end.
        handled_ = false;
      }
      asio::post(io_, [this] {
        timeval zero{0, 0};
        libusb_handle_events_timeout_completed(ctx_, &zero, nullptr);
        {
          std::lock_guard lock(m_);
          handled_ = true;
        }
        cv_.notify_all();
      });
      std::unique_lock lock(m_);
      // Without this wait, descriptors that are still readable would end the next poll at once and
      // pile up further handlers.
      cv_.wait(lock, [this] { return handled_; });
      if (stopping_) return;
    }
  }

  asio::io_context& io_;
  libusb_context* ctx_;
  int wake_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool handled_ = true;
  bool stopping_ = false;
};

EventLoop::EventLoop() = default;

// The helper thread posts to io_, so it is joined while io_ still exists.
EventLoop::~EventLoop() { usbWaiter_.reset(); }

void EventLoop::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

std::shared_ptr<Timer> EventLoop::schedule(Duration delay, bool repeats, std::function<void()> fn) {
  auto t = std::make_shared<AsioTimer>(io_, delay, repeats, std::move(fn));
  t->start();
  return t;
}

void EventLoop::sleepBlocking(Duration d) { std::this_thread::sleep_for(d); }

void EventLoop::stop() { io_.stop(); }

void EventLoop::run() {
  // Keeps run() from returning when no timer or posted call is pending.
  auto guard = asio::make_work_guard(io_);
  // Clears an earlier stop, without which run() would return at once.
  io_.restart();
  io_.run();
}

void EventLoop::attachUsb(libusb_context* ctx) { usbWaiter_ = std::make_unique<UsbWaiter>(io_, ctx); }

}  // namespace camera
