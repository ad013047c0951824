// The three PTP containers shared by both camera tools: the operation request the tools build, and
// the response and event containers they accept from the camera.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ptp {

struct PTPOperationRequestPrivateData {
  uint16_t mOperationCode = 0;
  uint32_t mTransactionID = 0;
  uint16_t mNumberOfParameters = 0;
  std::array<uint32_t, 5> mParameters{};
};

class PTPOperationRequest {
public:
  static constexpr uint16_t kMaxParameters = 5;

  uint16_t operationCode() const { return d_.mOperationCode; }
  uint32_t transactionID() const { return d_.mTransactionID; }
  uint16_t numberOfParameters() const { return d_.mNumberOfParameters; }
  uint32_t parameter1() const { return d_.mParameters[0]; }
  uint32_t parameter2() const { return d_.mParameters[1]; }
  uint32_t parameter3() const { return d_.mParameters[2]; }
  uint32_t parameter4() const { return d_.mParameters[3]; }
  uint32_t parameter5() const { return d_.mParameters[4]; }

  void setOperationCode(uint16_t v) { d_.mOperationCode = v; }
  void setTransactionID(uint32_t v) { d_.mTransactionID = v; }
  // Counts above five are clamped: the container has no room for more.
  void setNumberOfParameters(uint16_t v) { d_.mNumberOfParameters = v > kMaxParameters ? kMaxParameters : v; }
  void setParameter1(uint32_t v) { d_.mParameters[0] = v; }
  void setParameter2(uint32_t v) { d_.mParameters[1] = v; }
  void setParameter3(uint32_t v) { d_.mParameters[2] = v; }
  void setParameter4(uint32_t v) { d_.mParameters[3] = v; }
  void setParameter5(uint32_t v) { d_.mParameters[4] = v; }

  // The command container: length, type 1, code, transaction ID, then the parameters.
  std::vector<uint8_t> commandBuffer() const;
  std::string description() const;

private:
  PTPOperationRequestPrivateData d_;
};

struct PTPOperationResponsePrivateData {
  uint16_t mResponseCode = 0;
  uint32_t mTransactionID = 0;
  uint16_t mNumberOfParameters = 0;
  std::array<uint32_t, 5> mParameters{};
};

class PTPOperationResponse {
public:
  // A response container of 12 to 32 bytes whose length field agrees; anything else is no response.
  static std::optional<PTPOperationResponse> initWithData(std::span<const uint8_t> data);

  uint16_t responseCode() const { return d_.mResponseCode; }
  uint32_t transactionID() const { return d_.mTransactionID; }
  uint16_t numberOfParameters() const { return d_.mNumberOfParameters; }
  uint32_t parameter1() const { return d_.mParameters[0]; }
  uint32_t parameter2() const { return d_.mParameters[1]; }
  uint32_t parameter3() const { return d_.mParameters[2]; }
  uint32_t parameter4() const { return d_.mParameters[3]; }
  uint32_t parameter5() const { return d_.mParameters[4]; }
  std::string description() const;

private:
  PTPOperationResponsePrivateData d_;
};

struct PTPEventPrivateData {
  uint16_t mEventCode = 0;
  uint32_t mTransactionID = 0;
  uint16_t mNumberOfParameters = 0;
  std::array<uint32_t, 3> mParameters{};
};

class PTPEvent {
public:
  // An event container of 12 to 24 bytes; anything else is no event.
  static std::optional<PTPEvent> initWithData(std::span<const uint8_t> data);

  uint16_t eventCode() const { return d_.mEventCode; }
  uint32_t transactionID() const { return d_.mTransactionID; }
  uint16_t numberOfParameters() const { return d_.mNumberOfParameters; }
  uint32_t parameter1() const { return d_.mParameters[0]; }
  uint32_t parameter2() const { return d_.mParameters[1]; }
  uint32_t parameter3() const { return d_.mParameters[2]; }
  std::string description() const;

private:
  PTPEventPrivateData d_;
};

}  // namespace ptp
