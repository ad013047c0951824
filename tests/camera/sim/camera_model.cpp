// PTP answers of the simulated camera.
#include "camera_model.h"

#include <cstdio>

namespace camsim {
namespace {

// Answers PTP operations from state held in memory. A transaction is one command(), any number of
// dataOut() calls and then finish(), which turns the collected entry into a reply and appends it
// to the trace. A scripted response wins over everything else, then the session is checked, then a
// switch handles the operation. Session, vendor mode, announced object size and the updated flag
// carry over between operations until restarted() clears them. The class takes no lock, so users
// on several threads must serialise their calls.
enum : uint16_t {
  OK = 0x2001, GeneralError = 0x2002, SessionNotOpen = 0x2003, NotSupported = 0x2005, Incomplete = 0x2007,
  InvalidStorage = 0x2008, InvalidHandle = 0x2009, StoreFull = 0x200C, NoValidObjectInfo = 0x2015,
  InvalidParameter = 0x201D, SessionAlreadyOpen = 0x201E, DevicePropNotSupported = 0x200A,
};

void u8(std::vector<uint8_t>& v, uint8_t x) { v.push_back(x); }
// Multi-byte values go out low byte first: 0x2001 becomes 01 20.
void u16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void u32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void u64(std::vector<uint8_t>& v, uint64_t x) {
  u32(v, static_cast<uint32_t>(x));
  u32(v, static_cast<uint32_t>(x >> 32));
}
// Writes a count byte that includes the terminator, then two-byte units: "ab" gives 3, 'a' 0, 'b'
// 0, 0 0. An empty string is a single 0 with no terminator. The count is one byte, so `s` may have
// at most 254 characters.
void str(std::vector<uint8_t>& v, const std::string& s) {
  if (s.empty()) return u8(v, 0);
  u8(v, static_cast<uint8_t>(s.size() + 1));
  // The cast keeps a character above 127 from being sign-extended into the high byte.
  for (char c : s) u16(v, static_cast<uint8_t>(c));
  u16(v, 0);
}
// The count takes four bytes although the elements take two.
void arr16(std::vector<uint8_t>& v, std::initializer_list<uint16_t> xs) {
  u32(v, static_cast<uint32_t>(xs.size()));
  for (auto x : xs) u16(v, x);
}
// The number operation 0x9001 demands as its second parameter. A name not listed here gets 8500,
// so a camera with a made-up model can still enter vendor mode.
uint32_t modelNumber(const std::string& model) {
  if (model == "KESTO OMNIRA Tern") return 8510;
  if (model == "KESTO OMNIRA Lark") return 8520;
  if (model == "KESTO OMNIRA Wren") return 8530;
  if (model == "KESTO OMNIRA Kite") return 8550;
  if (model == "KESTO OMNIRA Ibis") return 8560;
  return 8500;
}

}  // namespace

CameraOptions::CameraOptions() {
  // The five numbers after the version are type, running, foreground, boot and force, in the order
  // of PluginRecord's members.
  plugins = {{1, "Timelapse", "com.kesto.timelapse", "1.0.2", 1, 0, 1, 1, 0, "interval=5"},
             {2, "Night", "com.kesto.night", "2.1.0", 1, 1, 1, 0, 0, ""},
             {3, "Tripod", "com.kesto.tripod", "0.9", 2, 0, 0, 0, 1, "height=150"}};
}

CameraModel::CameraModel(CameraOptions options) : o_(std::move(options)) {}

// These are the operations whose handling in answer() reads the data-out payload; a new one that
// does so belongs here too.
bool CameraModel::hasDataOut(uint16_t op) {
  return op == 0x100C || op == 0x100D || op == 0x99AA || op == 0x99B1;
}

// The fields carry no tags, so their order alone tells the parser what they are.
std::vector<uint8_t> CameraModel::buildDeviceInfo(const std::string& manufacturer, const std::string& model,
                                                  const std::string& version, const std::string& serial) {
  std::vector<uint8_t> v;
  u16(v, 100);
  u32(v, 0x00000006);
  u16(v, 100);
  str(v, "kesto.com: 1.0;");
  u16(v, 0);
  // The 18 operations answer() handles: two ahead of its switch and 16 cases in it. One added
  // there should be advertised here as well.
  arr16(v, {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x100C, 0x100D, 0x1015, 0x9001, 0x99A8, 0x99A9, 0x99AA, 0x99AF,
            0x99B1, 0x99B2, 0x99B4, 0x99B7, 0x99B8});
  arr16(v, {0x4002, 0x400A});
  arr16(v, {0x5001, 0xD828});
  arr16(v, {0x3801});
  arr16(v, {0x3801, 0x300D});
  str(v, manufacturer);
  str(v, model);
  str(v, version);
  str(v, serial);
  return v;
}

void CameraModel::command(uint16_t op, uint32_t transactionID, std::vector<uint32_t> params) {
  tid_ = transactionID;
  // Drops what an unfinished transaction left behind, and resets the entry that finish() has moved
  // from.
  current_ = {};
  current_.op = op;
  current_.params = std::move(params);
}

void CameraModel::dataOut(std::span<const uint8_t> bytes) {
  // The hash starts afresh with the first bytes and then continues from the stored value, so the
  // result does not depend on how the payload was split. Without a data-out phase it stays 0.
  uint64_t h = current_.dataOutLength == 0 ? 0xcbf29ce484222325ull : current_.dataOutHash;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  current_.dataOutHash = h;
  // With 500 bytes kept and a piece of 64, room is 12: 12 bytes are stored, while length and hash
  // still cover all 64.
  const size_t room = current_.dataOutHead.size() < 512 ? 512 - current_.dataOutHead.size() : 0;
  current_.dataOutHead.insert(current_.dataOutHead.end(), bytes.begin(),
                              bytes.begin() + static_cast<long>(std::min(room, bytes.size())));
  current_.dataOutLength += bytes.size();
}

// An empty result means "answer normally", which differs from a result holding 0, the scripted
// silence. Uses are counted per operation: with a count of 2, the first two calls get the response
// and the third gets none.
std::optional<uint16_t> CameraModel::scripted(uint16_t op) {
  for (const auto& f : o_.failures) {
    if (f.op != op) continue;
    unsigned& used = failuresUsed_[op];
    if (f.count != 0 && used >= f.count) return std::nullopt;
    ++used;
    return f.response;
  }
  return std::nullopt;
}

Reply CameraModel::finish() {
  TraceEntry e = std::move(current_);
  Reply r = answer(e);
  // Replaces the data only where an OK reply would have carried some, so refusals and operations
  // without data stay as they are.
  if (auto it = o_.dataOverrides.find(e.op); it != o_.dataOverrides.end() && r.code == OK && r.data) r.data = it->second;
  // Has to be noted before the entry is moved into the trace.
  e.answered = r.code;
  trace_.push_back(std::move(e));
  return r;
}

void CameraModel::restarted() {
  sessionOpen_ = false;
  vendorMode_ = false;
  pendingObjectSize_.reset();
  // Needs `updated_` before it is cleared; a later restart without a new image leaves the version
  // alone.
  if (updated_ && !o_.versionAfterUpdate.empty()) o_.deviceVersion = o_.versionAfterUpdate;
  updated_ = false;
}

Reply CameraModel::answer(TraceEntry& e) {
  Reply r;
  // A parameter the host did not send reads as 0.
  const auto p = [&](size_t i) { return i < e.params.size() ? e.params[i] : 0u; };
  // Checked before any state changes: a scripted failure of 0x1002, for example, leaves the
  // session closed.
  if (auto code = scripted(e.op)) {
    r.code = *code;
    return r;
  }
  r.code = OK;
  if (e.op == 0x1001) {  // GetDeviceInfo works with or without a session
    r.data = o_.deviceInfoOverride ? *o_.deviceInfoOverride
                                   : buildDeviceInfo(o_.manufacturer, o_.model, o_.deviceVersion, o_.serial);
    return r;
  }
  if (e.op == 0x1002) {
    r.code = sessionOpen_ ? SessionAlreadyOpen : OK;
    sessionOpen_ = true;
    return r;
  }
  // The comma form sets the code and then returns the whole reply; the switch below uses it
  // throughout.
  if (!sessionOpen_) return r.code = SessionNotOpen, r;
  switch (e.op) {
    case 0x1003:
      sessionOpen_ = false;
      return r;
    case 0x1004: {
      std::vector<uint8_t> v;
      u32(v, static_cast<uint32_t>(o_.storageIDs.size()));
      for (uint32_t id : o_.storageIDs) u32(v, id);
      r.data = v;
      return r;
    }
    case 0x1005: {
      if (std::find(o_.storageIDs.begin(), o_.storageIDs.end(), p(0)) == o_.storageIDs.end())
        return r.code = InvalidStorage, r;
      std::vector<uint8_t> v;
      u16(v, 0x0003);  // StorageType: fixed RAM
      u16(v, 0x0002);
      u16(v, 0x0000);
      u64(v, 64ull << 30);
      // Lands at offset 2 + 2 + 2 + 8 = 14, where parseStorageFreeSpace() looks for it.
      u64(v, o_.freeSpace);
      u32(v, 0xFFFFFFFF);
      str(v, "Internal storage");
      str(v, "OMNIRA");
      r.data = v;
      return r;
    }
    case 0x1015:
      if (p(0) == 0x5001) return r.data = std::vector<uint8_t>{o_.battery}, r;
      if (p(0) == 0xD828) return r.data = o_.apiVersions, r;
      return r.code = DevicePropNotSupported, r;
    case 0x9001:
      // A refused request leaves the mode as it was. The Kite, for example, needs 8550 as the
      // second parameter, and the third may only be 0 (leave) or 1 (enter).
      if (p(0) != kSelector || p(1) != modelNumber(o_.model) || p(2) > 1) return r.code = InvalidParameter, r;
      vendorMode_ = p(2) == 1;
      // For other models only 0x99AF sets `leaveAfter`.
      if (!vendorMode_ && updated_ && o_.rebootLeavesAfterUpdate &&
          (o_.model == "KESTO OMNIRA Kite" || o_.model == "KESTO OMNIRA Ibis"))
        r.leaveAfter = true;  // the newer models install the image and restart on their own
      return r;
    case 0x100C: {
      if (!vendorMode_) return r.code = GeneralError, r;
      // The dataset must be an ObjectInfo of a firmware image for one of our storages.
      const auto& d = e.dataOutHead;
      // The length is tested first, which makes the indexes up to 11 below valid.
      if (e.dataOutLength < 59 || d[4] != 0x02 || d[5] != 0xB8) return r.code = NoValidObjectInfo, r;
      // The top byte is widened before the shift, because shifting it as an int could reach the
      // sign bit.
      const uint32_t storage = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
      if (storage != p(0)) return r.code = InvalidStorage, r;
      pendingObjectSize_ = d[8] | d[9] << 8 | d[10] << 16 | static_cast<uint32_t>(d[11]) << 24;
      if (*pendingObjectSize_ > o_.freeSpace) return r.code = StoreFull, r;
      return r.params = {p(0), 0xFFFFFFFF, 0x00000042}, r;
    }
    case 0x100D:
      if (!pendingObjectSize_) return r.code = NoValidObjectInfo, r;
      // A wrong length also discards the announcement, so the host has to send 0x100C again before
      // another attempt.
      if (e.dataOutLength != *pendingObjectSize_) return pendingObjectSize_.reset(), r.code = Incomplete, r;
      pendingObjectSize_.reset();
      updated_ = true;
      return r;
    case 0x99AF:
      if (!vendorMode_) return r.code = GeneralError, r;
      r.leaveAfter = true;
      return r;
    case 0x99A8: {
      std::vector<uint8_t> v;
      u32(v, static_cast<uint32_t>(o_.plugins.size()));
      for (const auto& pl : o_.plugins) u32(v, pl.handle);
      r.data = v;
      return r;
    }
    case 0x99A9:
      for (const auto& pl : o_.plugins) {
        if (pl.handle != p(0)) continue;
        std::vector<uint8_t> v;
        str(v, pl.name);
        str(v, pl.package);
        str(v, pl.version);
        for (uint8_t b : {pl.type, pl.running, pl.foreground, pl.boot, pl.force}) u8(v, b);
        str(v, pl.commands);
        r.data = v;
        return r;
      }
      return r.code = InvalidHandle, r;
    case 0x99AA:
      for (auto& pl : o_.plugins) {
        if (pl.handle != p(0)) continue;
        const auto& d = e.dataOutHead;
        // Five bytes is the smallest block buildPluginSettings() makes, and it guarantees that
        // d[0] to d[2] exist.
        if (e.dataOutLength < 5) return r.code = InvalidParameter, r;
        pl.boot = d[0];
        pl.force = d[1];
        pl.commands.clear();
        // d[2] counts the terminator, so 3 yields two characters, the low bytes at offsets 3 and
        // 5. The second condition stops at the end of the kept bytes if the count claims more.
        for (size_t i = 0; i + 1 < d[2] && 3 + 2 * i < d.size(); ++i) pl.commands.push_back(static_cast<char>(d[3 + 2 * i]));
        return r;
      }
      return r.code = InvalidHandle, r;
    case 0x99B1: {
      if (!vendorMode_) return r.code = GeneralError, r;
      if (e.dataOutLength == 0) return r.code = InvalidParameter, r;
      // One above the highest handle in use: 4 with the three default plug-ins, 1 when none is
      // installed.
      uint32_t next = 1;
      for (const auto& pl : o_.plugins) next = std::max(next, pl.handle + 1);
      o_.plugins.push_back({next, "Installed", "com.example.installed", "1.0", 1, 0, 0, 0, 0, ""});
      return r;
    }
    case 0x99B2:
      if (!vendorMode_) return r.code = GeneralError, r;
      // Returns in the same statement as the erase, so the invalidated iterator is never advanced.
      for (auto it = o_.plugins.begin(); it != o_.plugins.end(); ++it)
        if (it->handle == p(0)) return o_.plugins.erase(it), r;
      return r.code = InvalidHandle, r;
    case 0x99B4:
      if (!vendorMode_) return r.code = GeneralError, r;
      return p(0) > 1 ? (r.code = InvalidParameter, r) : r;
    case 0x99B7:
      o_.orders = {p(0), p(1), p(2)};
      return r;
    case 0x99B8:
      return r.params = {o_.orders[0], o_.orders[1], o_.orders[2]}, r;
    default:
      return r.code = NotSupported, r;
  }
}

std::string CameraModel::format(const TraceEntry& e) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "op=0x%04X", e.op);
  std::string line = buf;
  line += " params=";
  for (size_t i = 0; i < e.params.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s0x%08X", i ? "," : "", e.params[i]);
    line += buf;
  }
  std::snprintf(buf, sizeof buf, " out=%llu hash=%016llx answer=0x%04X head=", static_cast<unsigned long long>(e.dataOutLength),
                static_cast<unsigned long long>(e.dataOutHash), e.answered);
  line += buf;
  // Prints at most 128 of the bytes kept, as 256 digits; length and hash still describe the whole
  // payload.
  for (size_t i = 0; i < e.dataOutHead.size() && i < 128; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", e.dataOutHead[i]);
    line += buf;
  }
  return line;
}

}  // namespace camsim
