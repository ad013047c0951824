// The PTP datasets the camera tools read (DeviceInfo, plug-in information, storage IDs and
// information, property values) and the ones they build (ObjectInfo, plug-in settings).
// Parsers refuse short or inconsistent data: the caller treats that as a failed operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/ptp/byte_reader.h"

namespace ptp {

// A PTP string: NumChars (counting the terminating null), then that many UTF-16LE units. The text
// keeps the low byte of each unit. Fails when the units are not all there.
bool readPtpString(ByteReader& in, std::string& text, uint8_t* numChars = nullptr);
// A PTP array of 16-bit values: a 32-bit count, then the values.
bool readU16Array(ByteReader& in, std::vector<uint16_t>& values);

// The DeviceInfo dataset, in the standard's field order.
struct PTPDeviceInfo {
  uint16_t StandardVersion = 0;
  uint32_t VendorExtensionID = 0;
  uint16_t VendorExtensionVersion = 0;
  std::string VendorExtensionDesc;
  uint16_t FunctionalMode = 0;
  std::vector<uint16_t> OperationsSupported;
  std::vector<uint16_t> EventsSupported;
  std::vector<uint16_t> DevicePropertiesSupported;
  std::vector<uint16_t> CaptureFormats;
  std::vector<uint16_t> ImageFormats;
  std::string Manufacturer;
  std::string Model;
  std::string DeviceVersion;
  std::string SerialNumber;
};
std::optional<PTPDeviceInfo> parseDeviceInfo(std::span<const uint8_t> data);

// The camera's plug-in information dataset.
struct PTPPluginInfo {
  std::string PluginName;
  std::string PackageName;
  std::string Version;
  uint8_t Type = 0;
  uint8_t Running = 0;
  uint8_t Foreground = 0;
  uint8_t Boot = 0;
  uint8_t Force = 0;
  std::string Commands;
  bool hasCommands = false;  // false when the Commands string has NumChars 0
};
std::optional<PTPPluginInfo> parsePluginInfo(std::span<const uint8_t> data);

// A PTP array of 32-bit values (plug-in handles, storage IDs).
std::optional<std::vector<uint32_t>> parseU32Array(std::span<const uint8_t> data);
// FreeSpaceInBytes of a StorageInfo dataset (the 64-bit value at offset 14).
std::optional<uint64_t> parseStorageFreeSpace(std::span<const uint8_t> data);
// A property value read as consecutive little-endian 16-bit numbers; an odd last byte is ignored.
std::vector<uint16_t> parseU16Values(std::span<const uint8_t> data);

// The ObjectInfo dataset announcing a firmware image named `filename` on storage `storageID`.
// The name is ASCII from a fixed table; longer than 254 characters is refused (NumChars is one byte).
std::optional<std::vector<uint8_t>> buildFirmwareObjectInfo(uint32_t storageID, uint32_t imageLength,
                                                           const std::string& filename);

// The plug-in settings block: boot, force, then the commands text as a PTP string. The commands text
// is limited to 125 bytes so that the block fits in 255 bytes; longer gives nothing.
constexpr size_t kMaxPluginCommandsBytes = 125;
std::optional<std::vector<uint8_t>> buildPluginSettings(uint8_t boot, uint8_t force, const std::string& commands);

}  // namespace ptp
