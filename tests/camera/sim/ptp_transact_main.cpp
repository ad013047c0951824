// ptp-transact: one PTP transaction through the camera tools' USB transport, for its tests.
//
//   ptp-camsim [camera options] -- ptp-transact OP [PARAM...] [--out N]
//
// Opens the first device with a Still Image interface, opens a session, then sends OP with its
// parameters (hexadecimal or decimal) and, with --out, a data-out phase of N bytes (0x5A each,
// N may be 0). Prints the response code ("0x2001") or "none", then the data-in length. Every phase
// has a time-out of a few seconds, so a phase the camera never sees ends the run quickly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "camera/ptp/byte_reader.h"
#include "camera/ptp/ptp_codes.h"
#include "camera/ptp/ptp_containers.h"
#include "camera/ptp/usb_transport.h"

namespace {

std::deque<std::function<void()>> posted;

// Runs libusb's events and the posted completions until `done` is set.
void runUntil(libusb_context* ctx, const bool& done) {
  while (!done) {
    timeval tick{0, 100000};
    libusb_handle_events_timeout_completed(ctx, &tick, nullptr);
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
}

ptp::TransactionResult transact(ptp::UsbPtpTransport& t, libusb_context* ctx, uint16_t op,
                                const std::vector<uint32_t>& params, ptp::DataOut out) {
  ptp::PTPOperationRequest request;
  request.setOperationCode(op);
  request.setNumberOfParameters(static_cast<uint16_t>(params.size()));
  void (ptp::PTPOperationRequest::*setters[])(uint32_t) = {
      &ptp::PTPOperationRequest::setParameter1, &ptp::PTPOperationRequest::setParameter2,
      &ptp::PTPOperationRequest::setParameter3, &ptp::PTPOperationRequest::setParameter4,
      &ptp::PTPOperationRequest::setParameter5};
  for (size_t i = 0; i < params.size() && i < 5; ++i) (request.*setters[i])(params[i]);
  bool done = false;
  ptp::TransactionResult result;
  if (!t.transact(request.commandBuffer(), std::move(out), [&](ptp::TransactionResult r) {
        result = std::move(r);
        done = true;
      }))
    return result;
  runUntil(ctx, done);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: ptp-transact OP [PARAM...] [--out N]\n", stderr);
    return 2;
  }
  const auto op = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
  std::vector<uint32_t> params;
  ptp::DataOut out;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = ptp::bytesDataOut(std::vector<uint8_t>(std::strtoul(argv[++i], nullptr, 0), 0x5A));
    } else {
      params.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
    }
  }

  ptp::UsbContext usb;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(usb.get(), &list);
  ptp::UsbDeviceHandle handle;
  std::optional<ptp::StillImageInterface> iface;
  for (ssize_t i = 0; i < n && !iface; ++i) {
    iface = ptp::findStillImageInterface(list[i]);
    if (iface && (handle.open(list[i]) != 0 || handle.claim(iface->interfaceNumber) != 0)) iface.reset();
  }
  if (list) libusb_free_device_list(list, 1);
  if (!iface) {
    std::fputs("ptp-transact: no camera\n", stderr);
    return 1;
  }
  ptp::TransportTimeouts timeouts;
  timeouts.command = std::chrono::milliseconds(2000);
  timeouts.dataOutChunk = timeouts.dataIn = timeouts.response = std::chrono::milliseconds(4000);
  ptp::UsbPtpTransport transport(std::move(handle), *iface, [](std::function<void()> fn) { posted.push_back(std::move(fn)); },
                                 timeouts);

  auto opened = transact(transport, usb.get(), ptp::kOpOpenSession, {1}, nullptr);
  if (!opened.response) {
    std::fputs("ptp-transact: OpenSession got no answer\n", stderr);
    return 1;
  }
  auto r = transact(transport, usb.get(), op, params, std::move(out));
  const auto response = r.response ? ptp::PTPOperationResponse::initWithData(*r.response) : std::nullopt;
  if (response) std::printf("0x%04X %zu\n", response->responseCode(), r.dataIn.size());
  else std::printf("none %zu\n", r.dataIn.size());
  return 0;
}
