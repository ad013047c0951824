// Fuzz target: the parsers of everything a camera sends (DeviceInfo, plug-in information, arrays,
// StorageInfo, property values, response and event containers). A parser may refuse the input;
// it must never read outside it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/ptp/ptp_containers.h"
#include "camera/ptp/ptp_datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto d = ptp::parseDeviceInfo(bytes)) {
    volatile size_t sink = d->Manufacturer.size() + d->Model.size() + d->DeviceVersion.size() +
                           d->SerialNumber.size() + d->OperationsSupported.size();
    (void)sink;
  }
  if (auto p = ptp::parsePluginInfo(bytes)) {
    volatile size_t sink = p->PluginName.size() + p->Commands.size();
    (void)sink;
  }
  (void)ptp::parseU32Array(bytes);
  (void)ptp::parseStorageFreeSpace(bytes);
  (void)ptp::parseU16Values(bytes);
  if (auto r = ptp::PTPOperationResponse::initWithData(bytes)) (void)r->description();
  if (auto e = ptp::PTPEvent::initWithData(bytes)) (void)e->description();
  return 0;
}
