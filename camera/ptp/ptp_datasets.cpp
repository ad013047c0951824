// Dataset parsing and building; every read goes through ByteReader's length checks.
#include "camera/ptp/ptp_datasets.h"

#include "camera/ptp/ptp_codes.h"

namespace ptp {

// Decodes the camera's datasets and builds two blocks in its layout. The struct parsers chain
// their reads through one ByteReader whose position moves with each read, so the order of the
// calls is the byte layout. The first failed read ends the chain and gives nullopt; bytes after
// the last field are ignored.
bool readPtpString(ByteReader& in, std::string& text, uint8_t* numChars) {
  uint8_t n = 0;
  if (!in.u8(n)) return false;
  if (numChars) *numChars = n;
  text.clear();
  for (unsigned i = 0; i < n; ++i) {
    uint16_t unit = 0;
    // Units are consumed even after the text has ended, so that the next field starts at the right
    // byte. With units 'A', 0, 'B', 0 the text stays at size 1 while i reaches 2, so 'B' is
    // dropped.
    if (!in.u16(unit)) return false;
    // The last unit is the terminator; a zero inside ends the text as it would a C text.
    if (i + 1 < n && text.size() == i && unit != 0) text.push_back(static_cast<char>(unit & 0xFF));
  }
  return true;
}

bool readU16Array(ByteReader& in, std::vector<uint16_t>& values) {
  uint32_t count = 0;
  if (!in.u32(count)) return false;
  // Dividing the bytes left cannot wrap, as doubling a 32-bit count could. With 5 bytes left, 2
  // values fit and a count of 3 is refused.
  if (count > in.remaining() / 2) return false;  // checked before anything is allocated
  values.resize(count);
  for (auto& v : values) in.u16(v);
  return true;
}

std::optional<PTPDeviceInfo> parseDeviceInfo(std::span<const uint8_t> data) {
  ByteReader in(data);
  PTPDeviceInfo d;
  bool ok = in.u16(d.StandardVersion) && in.u32(d.VendorExtensionID) && in.u16(d.VendorExtensionVersion) &&
            readPtpString(in, d.VendorExtensionDesc) && in.u16(d.FunctionalMode) &&
            readU16Array(in, d.OperationsSupported) && readU16Array(in, d.EventsSupported) &&
            readU16Array(in, d.DevicePropertiesSupported) && readU16Array(in, d.CaptureFormats) &&
            readU16Array(in, d.ImageFormats) && readPtpString(in, d.Manufacturer) && readPtpString(in, d.Model) &&
            readPtpString(in, d.DeviceVersion) && readPtpString(in, d.SerialNumber);
  if (!ok) return std::nullopt;
  return d;
}

std::optional<PTPPluginInfo> parsePluginInfo(std::span<const uint8_t> data) {
  ByteReader in(data);
  PTPPluginInfo p;
  uint8_t commandChars = 0;
  bool ok = readPtpString(in, p.PluginName) && readPtpString(in, p.PackageName) && readPtpString(in, p.Version) &&
            in.u8(p.Type) && in.u8(p.Running) && in.u8(p.Foreground) && in.u8(p.Boot) && in.u8(p.Force) &&
            readPtpString(in, p.Commands, &commandChars);
  if (!ok) return std::nullopt;
  // NumChars 1 is a text that is present but empty; Commands alone could not tell it from NumChars
  // 0.
  p.hasCommands = commandChars != 0;
  return p;
}

std::optional<std::vector<uint32_t>> parseU32Array(std::span<const uint8_t> data) {
  ByteReader in(data);
  uint32_t count = 0;
  if (!in.u32(count) || count > in.remaining() / 4) return std::nullopt;
  std::vector<uint32_t> values(count);
  for (auto& v : values) in.u32(v);
  return values;
}

std::optional<uint64_t> parseStorageFreeSpace(std::span<const uint8_t> data) {
  ByteReader in(data);
  uint64_t free = 0;
  if (!in.skip(14) || !in.u64(free)) return std::nullopt;
  return free;
}

std::vector<uint16_t> parseU16Values(std::span<const uint8_t> data) {
  std::vector<uint16_t> values;
  // Testing i + 1 avoids size() - 1, which would wrap on empty data.
  for (size_t i = 0; i + 1 < data.size(); i += 2) values.push_back(getU16(data.data() + i));
  return values;
}

std::optional<std::vector<uint8_t>> buildFirmwareObjectInfo(uint32_t storageID, uint32_t imageLength,
                                                           const std::string& filename) {
  if (filename.size() > 254) return std::nullopt;
  const size_t n = filename.size();
  // The fixed 59 bytes are 53 up to and including NumChars, 2 of terminator, 3 empty strings and 1
  // of padding; a 10-character name gives 79.
  std::vector<uint8_t> out(59 + 2 * n, 0);
  putU32(&out[0], storageID);
  putU16(&out[4], kObjectFormatFirmware);
  putU32(&out[8], imageLength);
  out[52] = static_cast<uint8_t>(n + 1);
  // The cast keeps a char with its top bit set from being sign-extended into the high byte.
  for (size_t i = 0; i < n; ++i) putU16(&out[53 + 2 * i], static_cast<uint8_t>(filename[i]));
  // Terminator, the three empty date and keyword strings and the padding byte stay zero.
  return out;
}

std::optional<std::vector<uint8_t>> buildPluginSettings(uint8_t boot, uint8_t force, const std::string& commands) {
  if (commands.size() > kMaxPluginCommandsBytes) return std::nullopt;
  const size_t n = commands.size();
  // Three leading bytes, two per character and a two-byte terminator: the limit of 125 gives 255.
  std::vector<uint8_t> out(2 * n + 5, 0);
  out[0] = boot;
  out[1] = force;
  out[2] = n == 0 ? 0 : static_cast<uint8_t>(n + 1);
  for (size_t i = 0; i < n; ++i) out[3 + 2 * i] = static_cast<uint8_t>(commands[i]);
  return out;
}

}  // namespace ptp
