// Building the command container and validating the response and event containers.
#include "camera/ptp/ptp_containers.h"

#include <cstdio>

#include "camera/ptp/byte_reader.h"
#include "camera/ptp/ptp_codes.h"

namespace ptp {
namespace {

// Turns a request into the bytes of a command container, and bytes from the camera into a response
// or an event. Both incoming kinds go through parseBlock and differ only in the expected type and
// in N, the parameter limit taken from the array passed in. A refused block gives nullopt, so the
// caller gets no half-filled object. The description methods print through describe, whose text
// includes the object's address.
std::string describe(const char* className, const void* self, const char* codeLabel, uint16_t code,
                     uint32_t transactionID, uint16_t count, const uint32_t* params) {
  char line[96];
  std::string text;
  std::snprintf(line, sizeof line, "\n%s <%p>:\n", className, self);
  text += line;
  std::snprintf(line, sizeof line, "  %-20s: 0x%04x\n", codeLabel, code);
  text += line;
  std::snprintf(line, sizeof line, "  transactionID       : 0x%08x\n", transactionID);
  text += line;
  std::snprintf(line, sizeof line, "  numberOfParameters  : %d\n", count);
  text += line;
  for (uint16_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "  parameters          : 0x%08X\n", params[i]);
    text += line;
  }
  return text + "\n";
}

// Shared acceptance rule of the response and event containers.
template <size_t N>
bool parseBlock(std::span<const uint8_t> data, uint16_t wantType, uint16_t& code, uint32_t& tid, uint16_t& count,
                std::array<uint32_t, N>& params) {
  // A response has N = 5 and may take 12 + 20 = 32 bytes, an event has N = 3 and may take 24. The
  // same limit on the length field keeps count at N or less, so the loop below stays inside
  // params.
  constexpr size_t kMax = 12 + 4 * N;
  if (data.size() < 12 || data.size() > kMax) return false;
  uint32_t length = getU32(data.data());
  if (length < 12 || length > kMax) return false;
  if (getU16(data.data() + 4) != wantType) return false;
  code = getU16(data.data() + 6);
  tid = getU32(data.data() + 8);
  // A length that holds no whole number of parameters is rounded down: 18 gives (18 - 12) / 4 = 1.
  count = static_cast<uint16_t>((length - 12) / 4);
  // The length field may claim more parameters than the bytes hold; only what is there is read.
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = 12 + 4 * static_cast<size_t>(i);
    // With length 20 but only 16 bytes received, count is 2, the first parameter is read and the
    // second becomes 0.
    params[i] = at + 4 <= data.size() ? getU32(data.data() + at) : 0;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> PTPOperationRequest::commandBuffer() const {
  // The buffer size is also the length field: two parameters give 12 + 8 = 20 bytes.
  // setNumberOfParameters caps the count at five, which keeps the loop inside mParameters.
  std::vector<uint8_t> out(12 + 4 * static_cast<size_t>(d_.mNumberOfParameters));
  putU32(out.data(), static_cast<uint32_t>(out.size()));
  putU16(out.data() + 4, kCommandBlock);
  putU16(out.data() + 6, d_.mOperationCode);
  putU32(out.data() + 8, d_.mTransactionID);
  for (uint16_t i = 0; i < d_.mNumberOfParameters; ++i) putU32(out.data() + 12 + 4 * i, d_.mParameters[i]);
  return out;
}

std::string PTPOperationRequest::description() const {
  return describe("PTPOperationRequest", this, "operationCode", d_.mOperationCode, d_.mTransactionID,
                  d_.mNumberOfParameters, d_.mParameters.data());
}

std::optional<PTPOperationResponse> PTPOperationResponse::initWithData(std::span<const uint8_t> data) {
  PTPOperationResponse r;
  if (!parseBlock(data, kResponseBlock, r.d_.mResponseCode, r.d_.mTransactionID, r.d_.mNumberOfParameters,
                  r.d_.mParameters))
    return std::nullopt;
  return r;
}

std::string PTPOperationResponse::description() const {
  return describe("PTPOperationResponse", this, "responseCode", d_.mResponseCode, d_.mTransactionID,
                  d_.mNumberOfParameters, d_.mParameters.data());
}

std::optional<PTPEvent> PTPEvent::initWithData(std::span<const uint8_t> data) {
  PTPEvent e;
  if (!parseBlock(data, kEventBlock, e.d_.mEventCode, e.d_.mTransactionID, e.d_.mNumberOfParameters,
                  e.d_.mParameters))
    return std::nullopt;
  return e;
}

std::string PTPEvent::description() const {
  return describe("PTPEvent", this, "eventCode", d_.mEventCode, d_.mTransactionID, d_.mNumberOfParameters,
                  d_.mParameters.data());
}

}  // namespace ptp
