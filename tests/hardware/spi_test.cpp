// The SPI bus driver against the simulated SPI devices.
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hardware/spi_interp.h"
#include "spi_fixture.h"
#include "tests/framework/log_capture.h"

namespace spitest {
namespace {

using platform::SimSpiTransfer;

class SpiDriver : public SpiTest {
 protected:
  void SetUp() override {
    SpiTest::SetUp();
    MakeSpi();
  }
};

TEST_F(SpiDriver, StartsWithTheHeldValuesAndWritesNothing) {
  EXPECT_TRUE(spi->HasDevice());
  EXPECT_EQ(spi->RfControlWord(), 0x05000000u);
  EXPECT_EQ(spi->DacA(), 0x70Du);
  EXPECT_EQ(spi->DacB(), 0xFFFu);
  EXPECT_EQ(spi->CtrlShadow(), 0x141);
  EXPECT_EQ(spi->Gen_Ctrl_Flag(), 0u);
  EXPECT_EQ(spi->Rec_Ctrl_Flag(), 0u);
  EXPECT_EQ(spi->Read_Task_Flag(), 1u);
  EXPECT_EQ(spi->Get_Ext_Ref(), 0);
  EXPECT_EQ(spi->FctnCount(), 0);
  EXPECT_TRUE(model->Log().empty());
}

struct FieldCase {
  std::string name;
  std::function<int(SPI&)> operation;
  uint32_t mask;      // the field changed
  uint32_t expected;  // the field's bits afterwards
};

// Test names show the case's name, not its bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class RfControlField : public SpiDriver, public testing::WithParamInterface<FieldCase> {};

// Each operation changes only its field and writes the whole word on port 0.
TEST_P(RfControlField, ChangesItsFieldAndWritesTheWord) {
  const FieldCase& c = GetParam();
  uint32_t before = spi->RfControlWord();
  EXPECT_EQ(c.operation(*spi), 0);
  uint32_t written = model->RfControl();
  EXPECT_EQ(written, spi->RfControlWord());
  EXPECT_EQ(written & c.mask, c.expected);
  EXPECT_EQ(written & ~c.mask, before & ~c.mask);
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), (SimSpiTransfer{false, 0, -1, 4, written}));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RfControlField,
    testing::Values(
        FieldCase{"GenDcOn", [](SPI& s) { return s.Gen_Dc(1); }, 0x1u, 0x1u},
        FieldCase{"GenDcTakesBit0", [](SPI& s) { return s.Gen_Dc(2); }, 0x1u, 0x0u},
        // The SPI service passes the low 16 bits of 0x12345: 0x2345 keeps 0x05 in bits 1-6.
        FieldCase{"GenStepAtten", [](SPI& s) { return s.Gen_Step_Atten(0x2345); }, 0x7Eu, 0x05u << 1},
        FieldCase{"RecDc", [](SPI& s) { return s.Rec_Dc(1); }, 0x100u, 0x100u},
        FieldCase{"RecRfAmpOn", [](SPI& s) { return s.Rec_Rf_Amp(1); }, 0x4000u, 0x4000u},
        FieldCase{"RecRfAmpOff", [](SPI& s) { s.Rec_Rf_Amp(1); return s.Rec_Rf_Amp(2); }, 0x4000u, 0x0u},
        FieldCase{"RecIfAmp", [](SPI& s) { return s.Rec_If_Amp(0x1A); }, 0xF0000u, 0xA0000u},
        FieldCase{"RecIfBw", [](SPI& s) { return s.Rec_If_Bw(3); }, 0x100000u, 0x100000u},
        FieldCase{"RecPortTr", [](SPI& s) { return s.Rec_Port(0); }, 0x4000000u, 0x0u},
        FieldCase{"GenSwitches", [](SPI& s) { return s.Set_Gen_Switches(2, 5); }, 0x1B000000u, 0x0A000000u},
        FieldCase{"ExtRefOn", [](SPI& s) { return s.Ext_Ref(1); }, 0x8000u, 0x8000u}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

TEST_F(SpiDriver, InvalidStatesWriteTheWordUnchanged) {
  LogCapture capture(LOG_ERROR);
  EXPECT_EQ(spi->Rec_Rf_Amp(3), 0);
  EXPECT_EQ(spi->Ext_Ref(7), 0);
  std::string text = capture.Take();
  EXPECT_NE(text.find("SPI::Rec_Rf_Amp state value is invalid 3"), std::string::npos);
  EXPECT_NE(text.find("SPI::Ext_Ref state value is invalid 7"), std::string::npos);
  EXPECT_EQ(model->RfControlHistory(), (std::vector<uint32_t>{0x05000000u, 0x05000000u}));
  EXPECT_EQ(spi->Get_Ext_Ref(), 0);
}

TEST_F(SpiDriver, ReceiverStepAttenuatorCodes) {
  const struct {
    uint32_t dB;
    uint32_t code;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {29, 2}, {30, 3}, {100, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(spi->Rec_Step_Atten(c.dB), 0);
    EXPECT_EQ((model->RfControl() >> 12) & 3u, c.code) << c.dB << " dB";
  }
  model->FailTransfers(1, -EIO);
  EXPECT_EQ(spi->Rec_Step_Atten(5), 0) << "the plain form always answers 0";
  model->FailTransfers(1, -EIO);
  EXPECT_EQ(spi->Rec_Step_Atten_Result(5), -EIO);
}

struct RelayCase {
  std::string name;
  bool generator;
  int position;
  uint32_t pulsed;  // word during the pulse
};

// Test names show the case's name, not its bytes.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayPulse : public SpiDriver, public testing::WithParamInterface<RelayCase> {};

// The relay field carries its code for 15 ms, then reads 0 again.
TEST_P(RelayPulse, IsSeenThenCleared) {
  const RelayCase& c = GetParam();
  int r = c.generator ? spi->Gen_Port_Protection(c.position) : spi->Rec_Port_Protection(c.position);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(model->RfControlHistory(), (std::vector<uint32_t>{c.pulsed, 0x05000000u}));
  EXPECT_EQ(spi->RfControlWord(), 0x05000000u);
  EXPECT_EQ(SleepsOf(pthread_self()), std::vector<uint64_t>{15000});
}

INSTANTIATE_TEST_SUITE_P(Positions, RelayPulse,
                         testing::Values(RelayCase{"Receiver0", false, 0, 0x05000200u},
                                         RelayCase{"Receiver1", false, 1, 0x05000400u},
                                         RelayCase{"Receiver5", false, 5, 0x05000800u},
                                         RelayCase{"Generator0", true, 0, 0x25000000u},
                                         RelayCase{"Generator2", true, 2, 0x85000000u}),
                         [](const testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

TEST_F(SpiDriver, RelayPulseReportsAFailedWrite) {
  model->FailTransfers(1, -EIO);
  EXPECT_LT(spi->Rec_Port_Protection(1), 0);
  EXPECT_EQ(model->RfControl(), 0x05000000u) << "the clearing write still went out";
}

// One write as the model saw it: the writing thread, that thread's virtual
// clock, and the port and value.
struct TimedWrite {
  pthread_t thread;
  uint64_t at;
  std::string what;
};

// The start-up set-up of the SPI devices, run in place or on a thread of its
// own: the same writes in the same order, every relay pulse 15 ms wide on the
// one thread that runs the set-up, and all of it done when the caller goes on.
class StartupConfig : public SpiDriver, public testing::WithParamInterface<bool> {};

TEST_P(StartupConfig, KeepsTheWriteOrderAndThePulseWidths) {
  const bool ownThread = GetParam();
  std::mutex mutex;
  std::vector<TimedWrite> writes;
  size_t seen = 0;
  // The observer runs on the writing thread after each RF control word or
  // synthesizer write; the log says which write it was.
  model->SetTuneObserver([&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimSpiTransfer> log = model->Log();
    for (; seen < log.size(); ++seen) {
      const SimSpiTransfer& t = log[seen];
      if (t.read || t.port == platform::SPI_PORT_ADDRESS) continue;
      char text[32];
      if (t.port == platform::SPI_PORT_RF_CONTROL)
        std::snprintf(text, sizeof text, "rf %08x", t.value);
      else
        std::snprintf(text, sizeof text, "dev%d %x", t.device, t.value);
      writes.push_back({pthread_self(), VirtualNow(), text});
    }
  });
  if (ownThread) {
    SpiStartupConfigThread config;
    config.Start(*spi);
    config.Wait();
  } else {
    SpiStartupConfig(*spi);
  }
  // Nothing is written after Wait returned.
  std::vector<TimedWrite> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = writes;
  }
  model->SetTuneObserver(nullptr);

  // The control word goes first; the observer sees it with the next RF write.
  const struct {
    uint64_t at;  // virtual microseconds after the first write
    const char* what;
  } expected[] = {
      {0, "dev11 161"},      {0, "rf 05000001"},     {0, "rf 05000101"},     // control bit, generator and receiver DC
      {0, "rf 05000501"},    {15000, "rf 05000101"},                         // receiver relay, position 1
      {15000, "rf 45000101"}, {30000, "rf 05000101"},                        // generator relay, position 1
      {30000, "rf 05003101"},                                                // receiver step attenuator 30 dB
      {30000, "rf 05003901"}, {45000, "rf 05003101"},                        // receiver relay, position 2
      {45000, "rf 85003101"}, {60000, "rf 05003101"},                        // generator relay, position 2
      {60000, "dev1 792"},   {60000, "dev3 792"},                            // both ADF4153 control latches
      {60000, "rf 05003301"}, {75000, "rf 05003101"},                        // receiver relay, position 0
      {75000, "rf 25003101"}, {90000, "rf 05003101"},                        // generator relay, position 0
      {90000, "rf 05003100"}, {90000, "rf 05003000"},                        // DC off
  };
  ASSERT_EQ(done.size(), std::size(expected));
  const pthread_t runner = done.front().thread;
  EXPECT_EQ(pthread_equal(runner, pthread_self()) != 0, !ownThread);
  for (size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(done[i].what, expected[i].what);
    EXPECT_EQ(done[i].at - done.front().at, expected[i].at);
    EXPECT_TRUE(pthread_equal(done[i].thread, runner)) << "every write on the one thread";
  }
  EXPECT_EQ(SleepsOf(runner), std::vector<uint64_t>(6, 15000));
  EXPECT_EQ(model->RfControl(), 0x05003000u);
}

INSTANTIATE_TEST_SUITE_P(InPlaceAndOnItsOwnThread, StartupConfig, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnThread" : "InPlace";
                         });

TEST_F(SpiDriver, ControlBitsKeepTheirShadow) {
  EXPECT_EQ(spi->Set_Ctrl_Bits(0x18, 1), 0);
  EXPECT_EQ(model->ControlWord(), 0x0159);
  EXPECT_EQ(spi->Set_Ctrl_Bits(0x10000, 1), 0);  // only the low 16 bits survive
  EXPECT_EQ(spi->CtrlShadow(), 0x0159);
  EXPECT_EQ(spi->Set_Ctrl_Bits(0x18, 0), 0);
  EXPECT_EQ(model->ControlWordHistory(), (std::vector<uint16_t>{0x0159, 0x0159, 0x0141}));
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], (SimSpiTransfer{false, 1, -1, 1, 11}));
  EXPECT_EQ(log[1], (SimSpiTransfer{false, 2, 11, 2, 0x0159}));
}

TEST_F(SpiDriver, DacWritesKeepTheOtherHalf) {
  EXPECT_EQ(spi->Gen_Level_Dac(0x1234), 0);
  EXPECT_EQ(spi->DacB(), 0x234u);
  EXPECT_EQ(spi->DacA(), 0x70Du);
  EXPECT_EQ(model->DacB(), 0x234);
  EXPECT_EQ(model->DacA(), 0x70D);
  EXPECT_EQ(spi->Dac_A(0xABC), 0);
  EXPECT_EQ(model->DacA(), 0xABC);
  EXPECT_EQ(model->DacB(), 0x234);
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], (SimSpiTransfer{false, 2, 6, 3, 0xABC234u}));
}

TEST_F(SpiDriver, SynthesizerLatchesReachTheirDevices) {
  EXPECT_EQ(spi->Rec_ADF4153_N(90, 30), 0);
  EXPECT_EQ(spi->Rec_ADF4153_R(1, 4, 1, 40), 0);
  EXPECT_EQ(spi->Rec_ADF4112_N(16, 3), 0);
  EXPECT_EQ(spi->Rec_ADF4112_Init(1), 0);
  EXPECT_EQ(spi->Gen_ADF4153_N(75, 7), 0);
  EXPECT_EQ(spi->Gen_ADF4153_Ctrl(7, 1), 0);
  EXPECT_EQ(spi->Gen_ADF4112_Fctn(2, 0, 7, 1, 1, 0), 0);
  EXPECT_EQ(spi->Gen_ADF4112_Ref(8), 0);
  EXPECT_EQ(model->SynthLatch(1, 0), 0x168078u);
  EXPECT_EQ(model->SynthLatch(1, 1), 0x1500A1u);
  EXPECT_EQ(model->SynthLatch(2, 1), 0x00100Du);
  EXPECT_EQ(model->SynthLatch(2, 3), 0x1F8093u);
  EXPECT_EQ(model->SynthLatch(3, 0), (75u << 14) | (7u << 2));
  EXPECT_EQ(model->SynthLatch(3, 2), 0x000792u);
  EXPECT_EQ(model->SynthLatch(4, 2), 0x9F8092u);
  EXPECT_EQ(model->SynthLatch(4, 0), 0x000020u);
  EXPECT_EQ(model->SynthLatch(3, 1), 0u) << "nothing reached the generator's R register";
  EXPECT_EQ(model->MisfitFrames(), 0);
}

TEST_F(SpiDriver, StampedSynthesizerWritesAreNotSettledAtOnce) {
  EXPECT_TRUE(spi->SynthSettled()) << "nothing written yet";
  spi->Rec_ADF4112_Init(1);
  EXPECT_TRUE(spi->SynthSettled()) << "the init latch is not stamped";
  spi->Gen_ADF4153_N(75, 7);
  EXPECT_FALSE(spi->SynthSettled());
}

// Channel 3 then 4 are converted; the level is the second frame.
TEST_F(SpiDriver, GeneratorLevelIsTheSecondFrameOfTheSequence) {
  model->SetAdcChannel(3, 0x123);
  model->SetAdcChannel(4, 0x5A5);
  EXPECT_EQ(spi->Read_Gen_Level(), 0x5A5u);
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], (SimSpiTransfer{false, 1, -1, 1, 5}));
  EXPECT_EQ(log[1], (SimSpiTransfer{false, 2, 5, 2, 0x9390}));
  EXPECT_EQ(log[2], (SimSpiTransfer{false, 2, 5, 2, 0x1800}));
  EXPECT_EQ(log[3], (SimSpiTransfer{true, 2, 5, 2, 0x3123}));
  EXPECT_EQ(log[4], (SimSpiTransfer{true, 2, 5, 2, 0x45A5}));
}

TEST_F(SpiDriver, StatusReadSelectsDeviceZero) {
  EXPECT_EQ(spi->Read_Rf_Status(), 0);
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (SimSpiTransfer{true, 2, 0, 2, platform::SimSpi::kDefaultRfStatus}));
}

TEST_F(SpiDriver, SelfTestPassesOnlyWithBothStatusWordsClear) {
  EXPECT_EQ(spi->Self_Test(1), 1);
  model->SetSelfTestPasses(false);
  EXPECT_EQ(spi->Self_Test(1), 0);
  model->SetSelfTestPasses(true);
  model->FailTransfers(1, -EIO);
  EXPECT_EQ(spi->Self_Test(1), 0);
}

TEST_F(SpiDriver, DriverErrorsReachTheCaller) {
  model->FailTransfers(1, -EIO);
  EXPECT_EQ(spi->Gen_Dc(1), -EIO);
  EXPECT_EQ(spi->Set_Ctrl_Bits(0x20, 1), 0);
  model->FailTransfers(1, -EIO);  // the select fails; only the data write's result is returned
  EXPECT_EQ(spi->Set_Ctrl_Bits(0x20, 0), 0);
  EXPECT_EQ(model->ControlWord(), 0x141);
  model->FailTransfers(1, -EIO);  // a device write reports either of its transfers failing
  EXPECT_LT(spi->Gen_Level_Dac(0x100), 0);
}

TEST_F(SpiDriver, ExternalReferenceIsEchoedToThePeer) {
  {
    LogCapture capture(LOG_ERROR);
    EXPECT_EQ(spi->Set_Ext_Ref(2), 0);
    EXPECT_NE(capture.Take().find("SPI::Set_Ext_Ref invalid state 2"), std::string::npos);
  }
  EXPECT_TRUE(model->Log().empty());
  EXPECT_TRUE(TakeMessages().empty());

  EXPECT_EQ(spi->Set_Ext_Ref(1), 0);
  EXPECT_EQ(spi->Get_Ext_Ref(), 1);
  EXPECT_EQ(model->RfControl(), 0x05008000u);
  std::vector<Msg> sent = TakeMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, SPI_MSG_EXT_REF);
  EXPECT_EQ(sent[0].destination, DEST_PEER);
  EXPECT_EQ(sent[0].words.at(0), 1u);
}

TEST_F(SpiDriver, VersionAndLoopbackReads) {
  model->SetCpldVersion(0x37);
  ReadVersionRegister(0);
  ReadRfVersion(0);
  model->SetRfStatus(0xFFFF);
  ReadRfVersion(0);  // a bus that reads all ones reports no version
  std::vector<Msg> sent = TakeMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, SPI_MSG_RF_CPLD_VERSION);
  EXPECT_EQ(sent[0].words.at(0), 0x37u);
  EXPECT_EQ(sent[1].code, SPI_MSG_RF_VERSION);
  EXPECT_EQ(sent[1].words.at(0), uint32_t{platform::SimSpi::kDefaultRfStatus});

  model->ClearLog();
  LogCapture capture(LOG_TRACE);
  ReadSPILoopBack();
  EXPECT_NE(capture.Take().find("ReadSPILoopBack ac\n"), std::string::npos);
  std::vector<SimSpiTransfer> log = model->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], (SimSpiTransfer{false, 2, 7, 1, 0xAC}));
  EXPECT_EQ(log[2], (SimSpiTransfer{true, 2, 7, 1, 0xAC}));
}

// Threads programming different devices never interleave a select with
// another thread's data: a frame landing on the wrong device would not fit it.
TEST_F(SpiDriver, ConcurrentDeviceAccessesStayPaired) {
  constexpr int kRounds = 400;
  std::vector<int> failures(3, 0);
  std::thread dac([&] {
    for (int i = 0; i < kRounds; ++i) failures[0] |= spi->Gen_Level_Dac(static_cast<uint32_t>(i));
  });
  std::thread control([&] {
    for (int i = 0; i < kRounds; ++i) failures[1] |= spi->Set_Ctrl_Bits(0x20, static_cast<uint32_t>(i & 1));
  });
  std::thread levels([&] {
    for (int i = 0; i < kRounds; ++i) {
      spi->Read_Gen_Level();
      failures[2] |= spi->Rec_ADF4153_N(90, 30);
    }
  });
  dac.join();
  control.join();
  levels.join();
  EXPECT_EQ(failures, std::vector<int>(3, 0));
  EXPECT_EQ(model->MisfitFrames(), 0);
  EXPECT_EQ(model->DacB(), kRounds - 1);
  EXPECT_EQ(model->SynthLatch(1, 0), 0x168078u);
}

}  // namespace
}  // namespace spitest
