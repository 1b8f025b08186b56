// The bytes each SPI register shifts, most significant first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hardware/spi_registers.h"

namespace {

std::vector<uint8_t> Bytes(MAPBASE& reg) {
  return std::vector<uint8_t>(reg.Data(), reg.Data() + reg.ByteCount());
}

struct RegisterCase {
  std::string name;
  std::function<std::unique_ptr<MAPBASE>()> make;
  std::vector<uint8_t> shifted;
};

// Test names show the case's name, not its bytes.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class RegisterBytes : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterBytes, ShiftsTheLatchMostSignificantByteFirst) {
  auto reg = GetParam().make();
  EXPECT_EQ(Bytes(*reg), GetParam().shifted);
}

template <class R, class... A>
std::function<std::unique_ptr<MAPBASE>()> Make(A... args) {
  return [=] { return std::unique_ptr<MAPBASE>(new R(args...)); };
}

INSTANTIATE_TEST_SUITE_P(
    Latches, RegisterBytes,
    testing::Values(
        // INT 90 in bits 22-14, FRAC 30 in bits 13-2: latch 0x168078.
        RegisterCase{"Adf4153N", Make<ADF4153_N>(90u, 30u), {0x16, 0x80, 0x78}},
        // Fields wider than their place are cut to it, never spilling into the neighbours.
        RegisterCase{"Adf4153NMasked", Make<ADF4153_N>(0x200u | 90u, 0x1000u | 30u), {0x16, 0x80, 0x78}},
        // (1, R 4, 1, modulus 40) as the tuning code writes it: 0x1500A1.
        RegisterCase{"Adf4153R", Make<ADF4153_R>(1u, 4u, 1u, 40u), {0x15, 0x00, 0xA1}},
        RegisterCase{"Adf4153Ctrl", Make<ADF4153_CTRL>(7u, 1u), {0x00, 0x07, 0x92}},
        RegisterCase{"Adf4153Noise", Make<ADF4153_NOISE>(15u, 1u), {0x00, 0x03, 0xC7}},
        RegisterCase{"Adf4112Ref", Make<ADF4112_REF>(8u), {0x00, 0x00, 0x20}},
        RegisterCase{"Adf4112N", Make<ADF4112_N>(16u, 3u), {0x00, 0x10, 0x0D}},
        RegisterCase{"Adf4112Fctn", Make<ADF4112_FCTN>(2u, 0u, 7u, 1u, 1u, 0u), {0x9F, 0x80, 0x92}},
        // MUXOUT 1 in bits 6-4 of 0x1F8083.
        RegisterCase{"Adf4112Init", Make<ADF4112_INIT>(1u), {0x1F, 0x80, 0x93}},
        RegisterCase{"DualDac", Make<DUAL_DAC_LTC1446>(0x70Du, 0xFFFu), {0x70, 0xDF, 0xFF}},
        RegisterCase{"RfControl", Make<RF_CONTROL>(0x05000000u), {0x05, 0x00, 0x00, 0x00}},
        RegisterCase{"Address", Make<ADDRESS>(uint8_t{11}), {0x0B}},
        // Only the first byte of the loopback pattern is shifted.
        RegisterCase{"Loopback", [] { return std::unique_ptr<MAPBASE>(new SPI_LOOPBACK); }, {0xAC}},
        // A/D control words: one conversion of channel 5, the sequence ending at channel 7.
        RegisterCase{"A2dSingleChannel5", Make<CONTROL_REG>(CONTROL_REG::Single(5)), {0x97, 0x10}},
        RegisterCase{"A2dSequenceTo7", Make<CONTROL_REG>(CONTROL_REG::Sequence(7)), {0x9F, 0x90}},
        RegisterCase{"A2dShadow", Make<SHADOW_REG>(uint16_t{0x1800}), {0x18, 0x00}},
        RegisterCase{"ControlWordFrame", Make<READ_BINARY16>(uint16_t{0x0159}), {0x01, 0x59}}),
    [](const testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

TEST(SpiRegisters, A2dControlWordsFollowTheChannel) {
  EXPECT_EQ(CONTROL_REG::Single(0), 0x8310);
  EXPECT_EQ(CONTROL_REG::Single(2), 0x8B10);
  EXPECT_EQ(CONTROL_REG::Sequence(1), 0x8790);
  EXPECT_EQ(CONTROL_REG::Sequence(4), 0x9390);
}

TEST(SpiRegisters, ReadsTakeTheBytesTheDriverFilledIn) {
  READ_BINARY12 frame;
  ASSERT_EQ(frame.ByteCount(), 2u);
  frame.Data()[0] = 0xC5;  // bits 15-12 carry no result
  frame.Data()[1] = 0x67;
  EXPECT_EQ(frame.Result(), 0x567u);

  READ_BINARY16 status;
  status.Data()[0] = 0x30;
  status.Data()[1] = 0x12;
  EXPECT_EQ(status.Value(), 0x3012u);

  READ_BINARY8 version;
  ASSERT_EQ(version.ByteCount(), 1u);
  version.Data()[0] = 0x21;
  EXPECT_EQ(version.Value(), 0x21u);
}

TEST(SpiRegisters, DacHalvesChangeIndependently) {
  DUAL_DAC_LTC1446 dac(0x70D, 0xFFF);
  dac.SetDacB(0x1234);
  EXPECT_EQ(dac.DacA(), 0x70Du);
  EXPECT_EQ(dac.DacB(), 0x234u);
  dac.SetDacA(0xABC);
  EXPECT_EQ(Bytes(dac), (std::vector<uint8_t>{0xAB, 0xC2, 0x34}));
}

}  // namespace
