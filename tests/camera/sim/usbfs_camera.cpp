// usbdevfs emulation of the simulated camera.
//
// Rules kept from real hardware: an IN URB completes when its buffer is full or the container ends
// (a short packet); a container whose length is a multiple of the packet size is followed by a
// zero-length packet, which ends the URB that is pending at that moment. OUT URBs are taken at
// once. Nothing is reapable before the scripted delay has passed.
#include "usbfs_camera.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace camsim {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// An answer of "nothing to reap" comes a little later, so that a client polling for completions
// does not spin on this process.
constexpr guint kIdleReapDelayMs = 2;

struct DelayedCompletion {
  UMockdevIoctlClient* client;
};

gboolean completeAgain(gpointer p) {
  auto* d = static_cast<DelayedCompletion*>(p);
  umockdev_ioctl_client_complete(d->client, -1, EAGAIN);
  g_object_unref(d->client);
  delete d;
  return G_SOURCE_REMOVE;
}

}  // namespace

UsbfsCamera::UsbfsCamera(CameraModel& model, std::mutex& modelMutex, uint16_t maxPacket, std::function<void()> onLeave,
                         std::function<void(const TraceEntry&)> onTrace)
    : model_(model), m_(modelMutex), maxPacket_(maxPacket), onLeave_(std::move(onLeave)), onTrace_(std::move(onTrace)),
      handler_(static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr))) {
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsCamera::onIoctl), this);
}

UsbfsCamera::~UsbfsCamera() {
  g_signal_handlers_disconnect_by_data(handler_, this);
  for (auto& u : pendingIn_) g_object_unref(u.urb);
  for (auto& u : reapable_) g_object_unref(u.urb);
  g_object_unref(handler_);
}

void UsbfsCamera::unplug() {
  std::lock_guard lock(m_);
  gone_ = true;
  // As the kernel does on a disconnect: every URB still pending ends with ESHUTDOWN and can be
  // reaped; after that every request fails with ENODEV.
  while (!pendingIn_.empty()) {
    Urb u = pendingIn_.front();
    pendingIn_.pop_front();
    completeUrb(u, -ESHUTDOWN, 0);
  }
}

gboolean UsbfsCamera::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<UsbfsCamera*>(self)->ioctl(client);
}

gboolean UsbfsCamera::ioctl(UMockdevIoctlClient* client) {
  std::unique_lock lock(m_);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const size_t size = _IOC_SIZE(request);
  GError* error = nullptr;
  UMockdevIoctlData* data = size ? umockdev_ioctl_data_resolve(arg, 0, size, &error) : nullptr;
  if (error) {
    g_error_free(error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  if (std::getenv("CAMSIM_DEBUG"))
    std::fprintf(stderr, "camsim: ioctl 0x%lx pending=%zu reapable=%zu\n", request, pendingIn_.size(), reapable_.size());
  const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
  if (gone_ && !(reap && !reapable_.empty())) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET |
                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB:
      submit(data, client);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      serveIn();
      if (reapable_.empty()) {
        // Answered later, from this thread's loop, without holding the lock.
        auto* d = new DelayedCompletion{static_cast<UMockdevIoctlClient*>(g_object_ref(client))};
        GSource* s = g_timeout_source_new(kIdleReapDelayMs);
        g_source_set_callback(s, completeAgain, d, nullptr);
        GMainContext* ctx = g_main_context_ref_thread_default();
        g_source_attach(s, ctx);
        g_source_unref(s);
        g_main_context_unref(ctx);
        return TRUE;
      }
      Urb u = reapable_.front();
      reapable_.pop_front();
      umockdev_ioctl_data_set_ptr(data, 0, u.urb);
      g_object_unref(u.urb);
      umockdev_ioctl_client_complete(client, 0, 0);
      if (u.leaveWhenReaped && onLeave_) onLeave_();
      return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
      const gulong address = *reinterpret_cast<gulong*>(arg->data);
      for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
        if (it->urb->client_addr != address) continue;
        Urb u = *it;
        pendingIn_.erase(it);
        completeUrb(u, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    default:
      // Claiming, releasing, resets and the like need nothing from a simulated camera.
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
  }
}

void UsbfsCamera::completeUrb(Urb& u, int status, size_t actual) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  urb->status = status;
  urb->actual_length = static_cast<int>(actual);
  umockdev_ioctl_data_update(u.urb, 0, u.urb->data, 0);  // marks the URB to be written back
  reapable_.push_back(u);
}

void UsbfsCamera::submit(UMockdevIoctlData* data, UMockdevIoctlClient* client) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
  GError* error = nullptr;
  UMockdevIoctlData* buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length),
                                         &error);
    if (error) {
      g_error_free(error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  Urb u{static_cast<UMockdevIoctlData*>(g_object_ref(data)), buffer};
  const size_t length = static_cast<size_t>(urb->buffer_length);
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    control(u);
  } else if (urb->endpoint == kBulkOut) {
    bulkOut(buffer ? buffer->data : nullptr, length);
    completeUrb(u, 0, length);
  } else if (urb->endpoint == kBulkIn) {
    pendingIn_.push_back(u);
    serveIn();
  } else {
    // The interrupt pipe: this camera sends no events, so its URBs wait until they are discarded.
    pendingIn_.push_back(u);
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsCamera::control(Urb& u) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  if (!u.buffer || urb->buffer_length < 8) return completeUrb(u, -EPIPE, 0);
  const uint8_t* setup = u.buffer->data;
  const uint8_t requestType = setup[0], request = setup[1];
  const uint16_t value = le16(setup + 2), wLength = le16(setup + 6);
  std::vector<uint8_t> reply;
  if (requestType == 0x80 && request == 6 && (value >> 8) == 3) {  // GET_DESCRIPTOR, string
    const unsigned index = value & 0xFF;
    if (index == 0) {
      reply = {4, 3, 0x09, 0x04};
    } else {
      const std::string text = index == 1 ? "KESTO" : index == 2 ? model_.options().model : "OMN00012345";
      reply = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
      for (char c : text) reply.insert(reply.end(), {static_cast<uint8_t>(c), 0});
    }
  } else if (requestType == 0xA1 && request == 0x67) {  // PTP class request: Get Device Status
    reply = {4, 0, 0x01, 0x20};
  }
  // Other class requests (cancel, device reset) and standard ones are acknowledged without data.
  const size_t room = std::min<size_t>(wLength, static_cast<size_t>(urb->buffer_length) - 8);
  const size_t n = std::min(room, reply.size());
  if (n) umockdev_ioctl_data_update(u.buffer, 8, reply.data(), static_cast<gint>(n));
  completeUrb(u, 0, n);
}

void UsbfsCamera::bulkOut(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (header_.size() < 12) {
      const size_t take = std::min(n, 12 - header_.size());
      header_.insert(header_.end(), p, p + take);
      p += take;
      n -= take;
      if (header_.size() < 12) return;
      containerLength_ = le32(header_.data());
      containerReceived_ = 12;
      const uint16_t type = le16(header_.data() + 4);
      if (type == 2 && awaitingData_) {
        inData_ = true;
        if (containerLength_ <= 12) {  // an empty data phase ends with its header
          header_.clear();
          inData_ = false;
          awaitingData_ = false;
          containerReady();
          continue;
        }
      } else if (type == 1 && containerLength_ >= 12 && containerLength_ <= 32) {
        inData_ = false;
      } else {
        header_.clear();  // garbage: dropped, as a camera would ignore it
        return;
      }
    }
    if (inData_) {
      const size_t take = std::min<size_t>(n, containerLength_ - containerReceived_);
      model_.dataOut({p, take});
      p += take;
      n -= take;
      containerReceived_ += static_cast<uint32_t>(take);
      if (containerReceived_ >= containerLength_) {
        header_.clear();
        inData_ = false;
        awaitingData_ = false;
        containerReady();
      }
      continue;
    }
    // A command container: parameters follow the header.
    while (n > 0 && header_.size() < containerLength_) {
      header_.push_back(*p++);
      --n;
    }
    if (header_.size() < containerLength_) return;
    std::vector<uint32_t> params;
    for (size_t at = 12; at + 4 <= header_.size(); at += 4) params.push_back(le32(header_.data() + at));
    currentOp_ = le16(header_.data() + 6);
    header_.clear();
    if (unplugOp_ && currentOp_ == unplugOp_ && onUnplug_) {
      unplugOp_ = 0;  // once
      onUnplug_();
      return;
    }
    model_.command(currentOp_, le32(header_.data() + 8), std::move(params));
    if (CameraModel::hasDataOut(currentOp_)) {
      awaitingData_ = true;
    } else {
      containerReady();
    }
  }
}

void UsbfsCamera::queueContainer(uint16_t type, uint16_t code, const std::vector<uint32_t>& params,
                                 const std::vector<uint8_t>& payload) {
  Outgoing o;
  const size_t length = 12 + 4 * params.size() + payload.size();
  o.bytes.resize(length);
  uint8_t* b = o.bytes.data();
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(length >> (8 * i));
  b[4] = static_cast<uint8_t>(type);
  b[5] = 0;
  b[6] = static_cast<uint8_t>(code);
  b[7] = static_cast<uint8_t>(code >> 8);
  const uint32_t tid = model_.transactionID();
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(tid >> (8 * i));
  size_t at = 12;
  for (uint32_t v : params)
    for (int i = 0; i < 4; ++i) b[at++] = static_cast<uint8_t>(v >> (8 * i));
  if (!payload.empty()) std::memcpy(b + at, payload.data(), payload.size());
  inQueue_.push_back(std::move(o));
}

void UsbfsCamera::containerReady() {
  Reply r = model_.finish();
  if (onTrace_) onTrace_(model_.trace().back());
  if (r.data) queueContainer(2, currentOp_, {}, *r.data);
  if (r.code) {
    queueContainer(3, r.code, r.params, {});
  } else {
    Outgoing stall;
    stall.stall = true;
    inQueue_.push_back(std::move(stall));
  }
  readyAt_ = g_get_monotonic_time() + static_cast<gint64>(model_.options().delayMs) * 1000;
  leaveAfterSent_ = r.leaveAfter;
  serveIn();
}

void UsbfsCamera::serveIn() {
  if (g_get_monotonic_time() < readyAt_) return;
  while (!pendingIn_.empty()) {
    // Only bulk-in URBs are served; interrupt URBs stay pending.
    auto it = pendingIn_.begin();
    while (it != pendingIn_.end() && reinterpret_cast<usbdevfs_urb*>(it->urb->data)->endpoint != kBulkIn) ++it;
    if (it == pendingIn_.end()) return;
    Urb u = *it;
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
    // As the kernel does: after a short packet, the rest of that split transfer (URBs marked as its
    // continuation) gets nothing; the host discards them.
    if (urb->flags & USBDEVFS_URB_BULK_CONTINUATION) {
      if (transferEnded_) return;
    } else {
      transferEnded_ = false;
    }
    const size_t room = static_cast<size_t>(urb->buffer_length);
    if (zlpPending_) {
      zlpPending_ = false;
      pendingIn_.erase(it);
      transferEnded_ = true;
      completeUrb(u, 0, 0);
      continue;
    }
    if (inQueue_.empty()) return;
    Outgoing& o = inQueue_.front();
    pendingIn_.erase(it);
    if (o.stall) {
      inQueue_.pop_front();
      transferEnded_ = true;
      completeUrb(u, -EPIPE, 0);
    } else {
      const size_t left = o.bytes.size() - o.sent;
      const size_t n = std::min(room, left);
      if (n) umockdev_ioctl_data_update(u.buffer, 0, o.bytes.data() + o.sent, static_cast<gint>(n));
      o.sent += n;
      const bool ends = o.sent == o.bytes.size();
      // A container ending on a packet boundary is closed by a zero-length packet; when the URB was
      // filled exactly, that packet ends the next URB instead.
      if (ends && o.bytes.size() % maxPacket_ == 0 && n == room) zlpPending_ = true;
      if (ends) inQueue_.pop_front();
      if (n < room) transferEnded_ = true;
      if (inQueue_.empty() && !zlpPending_ && leaveAfterSent_) {
        leaveAfterSent_ = false;
        u.leaveWhenReaped = true;
      }
      completeUrb(u, 0, n);
    }
  }
}

}  // namespace camsim
