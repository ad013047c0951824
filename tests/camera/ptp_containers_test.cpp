// The PTP containers: the command buffer the tools send, and which response and event containers
// they accept.
#include <gtest/gtest.h>

#include <vector>

#include "camera/ptp/ptp_containers.h"

namespace {

// Builds request containers through setters and compares them with literal bytes, then parses
// response and event containers from blocks made by a shared helper. The helper writes the length
// field separately from the real size, so a test can make the two disagree. From offset 12 on,
// each whole parameter word holds its own offset, so a value read from the wrong place shows up as
// a wrong number. The tests share no state.
std::vector<uint8_t> block(size_t size, uint32_t lengthField, uint16_t type, uint16_t code = 0x2001) {
  std::vector<uint8_t> b(size, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) b[i] = static_cast<uint8_t>(lengthField >> (8 * i));
  if (size >= 6) b[4] = static_cast<uint8_t>(type), b[5] = static_cast<uint8_t>(type >> 8);
  if (size >= 8) b[6] = static_cast<uint8_t>(code), b[7] = static_cast<uint8_t>(code >> 8);
  for (size_t i = 12; i + 4 <= size; i += 4) b[i] = static_cast<uint8_t>(i);  // parameter n = 12 + 4(n-1)
  return b;
}

TEST(PtpRequest, CommandBufferOfThreeParameters) {
  ptp::PTPOperationRequest r;
  r.setOperationCode(0x9001);
  r.setNumberOfParameters(3);
  r.setParameter1(0x11223344);
  r.setParameter2(8550);
  r.setParameter3(1);
  const auto b = r.commandBuffer();
  ASSERT_EQ(b.size(), 24u);
  // Length 24 = 12 header bytes + 3 * 4, type 1, the code low byte first, and a transaction ID of
  // 0 because none was set.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 12),
            (std::vector<uint8_t>{24, 0, 0, 0, 1, 0, 0x01, 0x90, 0, 0, 0, 0}));
  // 8550 is 0x2166, hence the bytes 0x66, 0x21.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end()),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x66, 0x21, 0, 0, 1, 0, 0, 0}));
}

TEST(PtpRequest, ParameterCountIsClampedToFive) {
  ptp::PTPOperationRequest r;
  r.setNumberOfParameters(9);
  EXPECT_EQ(r.numberOfParameters(), 5);
  // 32 = 12 + 5 * 4: the clamped count sizes the buffer, not the 9 asked for.
  EXPECT_EQ(r.commandBuffer().size(), 32u);
}

TEST(PtpRequest, DescriptionListsEveryParameter) {
  ptp::PTPOperationRequest r;
  r.setOperationCode(0x1015);
  r.setNumberOfParameters(1);
  r.setParameter1(0xD828);
  const std::string d = r.description();
  EXPECT_NE(d.find("PTPOperationRequest <"), std::string::npos);
  EXPECT_NE(d.find("  operationCode       : 0x1015\n"), std::string::npos);
  EXPECT_NE(d.find("  transactionID       : 0x00000000\n"), std::string::npos);
  EXPECT_NE(d.find("  numberOfParameters  : 1\n"), std::string::npos);
  EXPECT_NE(d.find("  parameters          : 0x0000D828\n"), std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 2), "\n\n");
}

// `size` is the real byte count and `lengthField` what the header claims; `parameters` is compared
// only for accepted blocks.
struct ContainerCase {
  const char* name;
  size_t size;
  uint32_t lengthField;
  uint16_t type;
  bool accepted;
  uint16_t parameters;
  friend void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }
};

class PtpResponseAcceptance : public testing::TestWithParam<ContainerCase> {};

TEST_P(PtpResponseAcceptance, Case) {
  const auto& c = GetParam();
  auto r = ptp::PTPOperationResponse::initWithData(block(c.size, c.lengthField, c.type));
  // The assertion ends a case with the wrong outcome here, before `r` is dereferenced empty.
  ASSERT_EQ(r.has_value(), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(r->responseCode(), 0x2001);
  EXPECT_EQ(r->numberOfParameters(), c.parameters);
}

// Both the size and the length field must lie in 12 to 32. The parameter count follows the length
// field: 32 gives (32 - 12) / 4 = 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtpResponseAcceptance,
    testing::Values(ContainerCase{"eleven_bytes", 11, 11, 3, false, 0},
                    ContainerCase{"twelve_bytes", 12, 12, 3, true, 0},
                    ContainerCase{"thirty_two_bytes", 32, 32, 3, true, 5},
                    ContainerCase{"thirty_three_bytes", 33, 33, 3, false, 0},
                    ContainerCase{"data_block", 12, 12, 2, false, 0},
                    ContainerCase{"event_block", 16, 16, 4, false, 0},
                    ContainerCase{"length_field_too_small", 16, 11, 3, false, 0},
                    ContainerCase{"length_field_too_large", 16, 36, 3, false, 0},
                    // A length field that claims more than the bytes hold: the missing parameters
                    // read as 0, nothing is read past the data.
                    ContainerCase{"length_field_beyond_data", 16, 32, 3, true, 5}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PtpResponse, FieldsComeFromTheirOffsets) {
  auto b = block(20, 20, 3, 0x2015);
  // Byte 8 is the low byte of the transaction ID, which block() leaves at 0.
  b[8] = 7;
  auto r = ptp::PTPOperationResponse::initWithData(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->responseCode(), 0x2015);
  EXPECT_EQ(r->transactionID(), 7u);
  EXPECT_EQ(r->parameter1(), 12u);
  EXPECT_EQ(r->parameter2(), 16u);
  // 20 bytes hold two parameters, at 12 and 16, so the third has no bytes and reads as 0.
  EXPECT_EQ(r->parameter3(), 0u);
  EXPECT_NE(r->description().find("  responseCode        : 0x2015\n"), std::string::npos);
}

TEST(PtpResponse, MissingParametersOfAShortDatasetReadAsZero) {
  // Claims five parameters but carries one, at offset 12.
  auto b = block(16, 32, 3);
  auto r = ptp::PTPOperationResponse::initWithData(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parameter1(), 12u);
  EXPECT_EQ(r->parameter2(), 0u);
  EXPECT_EQ(r->parameter5(), 0u);
}

TEST(PtpEvent, AcceptsUpToTwentyFourBytes) {
  auto e = ptp::PTPEvent::initWithData(block(24, 24, 4, 0x4002));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->eventCode(), 0x4002);
  EXPECT_EQ(e->numberOfParameters(), 3);
  EXPECT_EQ(e->parameter3(), 20u);
  // One byte over the limit, then a response type instead of 4, then a header one byte short.
  EXPECT_FALSE(ptp::PTPEvent::initWithData(block(25, 25, 4)));
  EXPECT_FALSE(ptp::PTPEvent::initWithData(block(24, 24, 3)));
  EXPECT_FALSE(ptp::PTPEvent::initWithData(block(11, 11, 4)));
  EXPECT_NE(e->description().find("  eventCode           : 0x4002\n"), std::string::npos);
}

}  // namespace
