// PTP over USB bulk pipes: one transaction at a time (command, optional data-out or data-in phase,
// response), driven by libusb's asynchronous transfers. Completions are handed to `post` so they run
// on the caller's event loop, never inside libusb's event handling.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "camera/ptp/data_out.h"
#include "camera/ptp/usb_handles.h"

namespace ptp {

struct TransactionResult {
  std::vector<uint8_t> dataIn;                   // payload of the data-in phase (empty when none)
  std::optional<std::vector<uint8_t>> response;  // the response container as received, none on failure
};

struct TransportTimeouts {
  std::chrono::milliseconds command{5000};
  std::chrono::milliseconds dataOutChunk{30000};
  std::chrono::milliseconds dataIn{30000};
  std::chrono::milliseconds response{120000};
};

class UsbPtpTransport {
public:
  using Post = std::function<void(std::function<void()>)>;
  using Done = std::function<void(TransactionResult)>;

  // Takes the opened handle whose Still Image interface is claimed.
  UsbPtpTransport(UsbDeviceHandle handle, StillImageInterface iface, Post post, TransportTimeouts timeouts = {});
  ~UsbPtpTransport();
  UsbPtpTransport(const UsbPtpTransport&) = delete;
  UsbPtpTransport& operator=(const UsbPtpTransport&) = delete;

  // `command` is a command container; its transaction ID is replaced by the session's next one.
  // `dataOut` present means the operation has a data-out phase, sent even when it is empty (a bare
  // 12-byte data container): a camera waits for the phase its operation has. The source is read in
  // chunks into the one transfer buffer. Returns false (and never calls `done`) when a transaction is already in flight.
  bool transact(std::vector<uint8_t> command, DataOut dataOut, Done done);
  bool busy() const;
  // Largest data-in phase accepted; a camera announcing more fails the transaction.
  static constexpr size_t kMaxDataIn = 64u << 20;
  // Size of one bulk transfer in either direction.
  static constexpr size_t kChunk = 1u << 20;

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ptp
