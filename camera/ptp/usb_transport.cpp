// The PTP-over-USB transaction state machine.
//
// Containers on the bulk pipes: a 12-byte header (length, type, code, transaction ID) then payload.
// A data phase longer than one transfer is split; when its length is a multiple of the pipe's packet
// size it ends with a zero-length packet, which the reading side skips.
#include "camera/ptp/usb_transport.h"

#include <algorithm>
#include <cstring>

#include "camera/ptp/byte_reader.h"
#include "camera/ptp/ptp_codes.h"

namespace ptp {

struct UsbPtpTransport::Impl : std::enable_shared_from_this<Impl> {
  enum class Phase { Idle, Command, SendData, SendZlp, ReadFirst, ReadData, ReadResponse };

  UsbDeviceHandle handle;
  StillImageInterface iface;
  Post post;
  TransportTimeouts timeouts;
  UsbTransfer transfer{libusb_alloc_transfer(0)};
  std::vector<uint8_t> buffer;  // the one transfer buffer, reused by every phase
  Phase phase = Phase::Idle;
  uint32_t nextTransactionID = 0;

  // Transaction in flight.
  std::vector<uint8_t> command;
  DataOut dataOut;
  uint64_t dataSent = 0;  // bytes of the data container (header included) sent so far
  uint64_t dataTotal = 0;
  uint16_t code = 0;
  uint32_t tid = 0;
  size_t dataExpected = 0;  // payload bytes announced by the data-in header
  TransactionResult result;
  Done done;
  std::shared_ptr<Impl> keepAlive;  // set while a transfer is submitted

  static void LIBUSB_CALL onTransfer(libusb_transfer* t) {
    auto* self = static_cast<Impl*>(t->user_data);
    auto hold = std::move(self->keepAlive);
    self->step(t->status, static_cast<size_t>(t->actual_length));
    // The last reference may be this one (the device has gone); dropping it closes the handle,
    // which libusb does not allow inside its event handling: it is dropped on the loop instead.
    self->post([hold = std::move(hold)] {});
  }

  bool submit(uint8_t endpoint, size_t length, std::chrono::milliseconds timeout) {
    libusb_fill_bulk_transfer(transfer.get(), handle.get(), endpoint, buffer.data(), static_cast<int>(length),
                              &Impl::onTransfer, this, static_cast<unsigned>(timeout.count()));
    keepAlive = shared_from_this();
    if (libusb_submit_transfer(transfer.get()) != 0) {
      keepAlive.reset();
      return false;
    }
    return true;
  }

  void finish(bool withResponse) {
    if (!withResponse) result.response.reset();
    phase = Phase::Idle;
    auto callback = std::move(done);
    auto outcome = std::move(result);
    result = {};
    dataOut.reset();
    post([callback = std::move(callback), outcome = std::move(outcome)]() mutable { callback(std::move(outcome)); });
  }

  void fail() { finish(false); }

  size_t readSize() const { return std::min(buffer.size(), kChunk); }

  bool sendNextDataChunk() {
    const uint64_t payload = dataOut->size();
    size_t n = 0;
    if (dataSent == 0) {
      putU32(buffer.data(), static_cast<uint32_t>(dataTotal));
      putU16(buffer.data() + 4, kDataBlock);
      putU16(buffer.data() + 6, code);
      putU32(buffer.data() + 8, tid);
      n = 12;
    }
    const uint64_t from = dataSent + n - 12;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(buffer.size() - n, payload - from));
    if (take && !dataOut->read(from, buffer.data() + n, take)) return false;
    n += take;
    dataSent += n;
    return submit(iface.bulkOut, n, timeouts.dataOutChunk);
  }

  void startRead(Phase next) {
    phase = next;
    const auto timeout = next == Phase::ReadData ? timeouts.dataIn : timeouts.response;
    if (!submit(iface.bulkIn, readSize(), timeout)) fail();
  }

  void step(libusb_transfer_status status, size_t actual) {
    if (status != LIBUSB_TRANSFER_COMPLETED) return fail();
    switch (phase) {
      case Phase::Idle:
        return;
      case Phase::Command:
        if (actual != command.size()) return fail();
        if (dataOut) {
          phase = Phase::SendData;
          if (!sendNextDataChunk()) fail();
          return;
        }
        return startRead(Phase::ReadFirst);
      case Phase::SendData:
        if (dataSent < dataTotal) {
          if (!sendNextDataChunk()) fail();
          return;
        }
        if (dataTotal % iface.maxPacketOut == 0) {
          phase = Phase::SendZlp;
          if (!submit(iface.bulkOut, 0, timeouts.dataOutChunk)) fail();
          return;
        }
        return startRead(Phase::ReadResponse);
      case Phase::SendZlp:
        return startRead(Phase::ReadResponse);
      case Phase::ReadFirst:
      case Phase::ReadResponse:
        return onContainer(actual);
      case Phase::ReadData:
        return onDataChunk(actual);
    }
  }

  void onContainer(size_t actual) {
    if (actual == 0) return startRead(phase);  // the zero-length packet closing a data phase
    if (actual < 12) return fail();
    const uint32_t length = getU32(buffer.data());
    const uint16_t type = getU16(buffer.data() + 4);
    if (type == kResponseBlock) {
      result.response.emplace(buffer.begin(), buffer.begin() + static_cast<long>(actual));
      return finish(true);
    }
    if (type != kDataBlock || phase != Phase::ReadFirst || length < 12) return fail();
    dataExpected = length - 12;
    if (dataExpected > kMaxDataIn) return fail();
    result.dataIn.reserve(dataExpected);
    phase = Phase::ReadData;
    appendData(buffer.data() + 12, actual - 12, actual < readSize());
  }

  void onDataChunk(size_t actual) { appendData(buffer.data(), actual, actual < readSize()); }

  // A transfer that came back shorter than asked for was ended by a short or zero-length packet:
  // the data phase is over even when fewer bytes came than announced.
  void appendData(const uint8_t* p, size_t n, bool phaseEnded) {
    if (result.dataIn.size() + n > dataExpected) return fail();
    result.dataIn.insert(result.dataIn.end(), p, p + n);
    if (result.dataIn.size() == dataExpected || phaseEnded) return startRead(Phase::ReadResponse);
    startRead(Phase::ReadData);
  }
};

UsbPtpTransport::UsbPtpTransport(UsbDeviceHandle handle, StillImageInterface iface, Post post,
                                 TransportTimeouts timeouts)
    : impl_(std::make_shared<Impl>()) {
  impl_->handle = std::move(handle);
  impl_->iface = iface;
  impl_->post = std::move(post);
  impl_->timeouts = timeouts;
  // The buffer holds whole packets so that a read never ends in the middle of one.
  impl_->buffer.resize(kChunk);
}

UsbPtpTransport::~UsbPtpTransport() {
  // A submitted transfer keeps the state (and the handle) alive until libusb reports it back; the
  // request in flight then completes as unanswered, so every request gets its one completion.
  if (impl_->keepAlive) libusb_cancel_transfer(impl_->transfer.get());
}

bool UsbPtpTransport::busy() const { return impl_->phase != Impl::Phase::Idle; }

bool UsbPtpTransport::transact(std::vector<uint8_t> command, DataOut dataOut, Done done) {
  Impl& s = *impl_;
  if (s.phase != Impl::Phase::Idle || command.size() < 12) return false;
  if (dataOut && dataOut->size() > 0xFFFFFFFFu - 12) {
    // The container length is 32 bits; such an image cannot be announced.
    s.done = std::move(done);
    s.fail();
    return true;
  }
  s.command = std::move(command);
  s.code = getU16(s.command.data() + 6);
  // OpenSession is the transaction 0 of a session; the IDs count up from there.
  s.tid = s.code == kOpOpenSession ? 0 : ++s.nextTransactionID;
  putU32(s.command.data() + 8, s.tid);
  s.dataOut = std::move(dataOut);
  s.dataSent = 0;
  s.dataTotal = s.dataOut ? 12 + s.dataOut->size() : 0;
  s.dataExpected = 0;
  s.result = {};
  s.done = std::move(done);
  s.phase = Impl::Phase::Command;
  std::memcpy(s.buffer.data(), s.command.data(), s.command.size());
  if (!s.submit(s.iface.bulkOut, s.command.size(), s.timeouts.command)) s.fail();
  return true;
}

}  // namespace ptp
