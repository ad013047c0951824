// PTP operation, response and property codes used by the camera tools, standard and vendor ones.
#pragma once

#include <cstdint>

namespace ptp {

enum ContainerType : uint16_t { kCommandBlock = 1, kDataBlock = 2, kResponseBlock = 3, kEventBlock = 4 };

enum OperationCode : uint16_t {
  kOpGetDeviceInfo = 0x1001,
  kOpOpenSession = 0x1002,
  kOpCloseSession = 0x1003,
  kOpGetStorageIDs = 0x1004,
  kOpGetStorageInfo = 0x1005,
  kOpSendObjectInfo = 0x100C,
  kOpSendObject = 0x100D,
  kOpGetDevicePropValue = 0x1015,
  kOpSetVeyraVendorMode = 0x9001,
  kOpGetPluginHandles = 0x99A8,
  kOpGetPluginInfo = 0x99A9,
  kOpSetPluginInfo = 0x99AA,
  kOpReboot = 0x99AF,
  kOpInstallPlugin = 0x99B1,
  kOpUninstallPlugin = 0x99B2,
  kOpADB = 0x99B4,
  kOpSetPluginOrders = 0x99B7,
  kOpGetPluginOrders = 0x99B8,
};

enum ResponseCode : uint16_t {
  kRespOK = 0x2001,
  kRespGeneralError = 0x2002,
  kRespSessionNotOpen = 0x2003,
  kRespOperationNotSupported = 0x2005,
  kRespDeviceBusy = 0x2019,
  kRespStoreFull = 0x200C,
  kRespInvalidParameter = 0x201D,
  kRespSessionAlreadyOpen = 0x201E,
  kRespIncompleteTransfer = 0x2007,
  kRespStoreNotAvailable = 0x2013,
  kRespNoValidObjectInfo = 0x2015,
};

enum PropertyCode : uint16_t {
  kPropBatteryLevel = 0x5001,
  kPropApiVersions = 0xD828,
};

// Object format of a firmware image on the camera's storage.
constexpr uint16_t kObjectFormatFirmware = 0xB802;

// The vendor-mode switch carries this selector as its first parameter; the camera refuses the switch
// with any other value. Chosen by us; documented in the README.
constexpr uint32_t kVendorModeSelector = 0x4B455354;  // "KEST" read as a little-endian word

}  // namespace ptp
