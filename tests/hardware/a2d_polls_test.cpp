// The A/D converter polls against the simulated converter: the frames they
// shift, the readings and messages they produce, the VSWR stability counting.
#include "hardware/a2d_polls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/fpga.h"
#include "framework/log_capture.h"
#include "spi_fixture.h"

namespace {

using spitest::Msg;

// Copies the bits of a message word into a float, since the peer temperature travels as the
// float's raw bits.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// What the polls delivered to the level and VSWR sinks.
struct Sinks {
  // Static, so the captureless lambdas in InstallSinks can record into them; they outlive each
  // test, hence Reset.
  static inline std::vector<std::pair<uint16_t, uint16_t>> levels;
  static inline std::vector<int32_t> adc;
  static inline std::vector<VswrDetectorReading> points;
  // Returned to the polls as the VSWR retry limit; 10 unless a test lowers it.
  static inline int limit = 10;
  static void Reset() {
    levels.clear();
    adc.clear();
    points.clear();
    limit = 10;
  }
};

class A2dPolls : public spitest::SpiTest {
 protected:
  void SetUp() override {
    SpiTest::SetUp();
    // FPGA_close in TearDown pairs with this, after the SPI fixture is torn down.
    ASSERT_EQ(FPGA_init(), 0);  // the burst poll reads the FPGA time counter
    MakeSpi();
    // Clears the poll counters (temperature count, VSWR unstable counts) so each test starts from
    // zero.
    ResetA2dPollState();
    Sinks::Reset();
    // The RF hardware version is global; version 0 swaps the VSWR detectors, so tests run on 1 and
    // the saved version is restored afterwards.
    savedVersion_ = GetRfHwVersion();
    SetRfHwVersion(1);
  }
  void TearDown() override {
    // Removing the sinks sends level readings back to the message path for later tests.
    SetA2dPollSinks({});
    ResetA2dPollState();
    SetRfHwVersion(savedVersion_);
    SpiTest::TearDown();
    FPGA_close();
  }
  void InstallSinks() {
    A2dPollSinks s;
    s.postLevelDet = [](uint16_t a, uint16_t b) { Sinks::levels.emplace_back(a, b); };
    s.setAdcReading = [](int32_t v) { Sinks::adc.push_back(v); };
    s.postPoint = [](const VswrDetectorReading* r) { Sinks::points.push_back(*r); };
    s.vswrRetryLimit = [] { return Sinks::limit; };
    SetA2dPollSinks(s);
  }
  // The frames written to the converter (device 5, data port), in order.
  std::vector<uint32_t> ConverterWrites() {
    std::vector<uint32_t> out;
    for (const auto& t : model->Log())
      if (!t.read && t.port == platform::SPI_PORT_DATA && t.device == SPI_DEV_A2D) out.push_back(t.value);
    return out;
  }
  // Counts converter reads on any port.
  int ConverterReads() {
    int n = 0;
    for (const auto& t : model->Log())
      if (t.read && t.device == SPI_DEV_A2D) ++n;
    return n;
  }

 private:
  int savedVersion_ = 0;
};

TEST_F(A2dPolls, TemperatureOfValue1000IsTenthsLocallyAndDegreesToThePeerEvery120th) {
  model->SetAdcChannel(2, 1000);
  ReadTemperature(0);
  EXPECT_EQ(ConverterWrites(), (std::vector<uint32_t>{0x8B10}));
  auto first = TakeMessages();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].code, A2D_MSG_BOARD_TEMPERATURE);
  EXPECT_EQ(first[0].destination, 0);
  // The values fit degrees = value × 250 / 2048 − 50: 1000 gives 72.0703125, whose 720.7 tenths
  // are cut to 720.
  EXPECT_EQ(static_cast<int32_t>(first[0].words[0]), 720);
  EXPECT_EQ(first[1].code, A2D_MSG_PEER_TEMPERATURE);
  EXPECT_EQ(first[1].destination, 1);
  EXPECT_EQ(AsFloat(first[1].words[0]), 72.0703125f);

  // Calls 2 to 120 send only the board temperature; the peer message comes on the first call and
  // again on the 121st.
  for (int call = 2; call <= 120; ++call) {
    ReadTemperature(0);
    auto m = TakeMessages();
    ASSERT_EQ(m.size(), 1u) << "call " << call;
  }
  ReadTemperature(0);  // the 121st
  auto m = TakeMessages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].code, A2D_MSG_PEER_TEMPERATURE);
  EXPECT_EQ(TemperatureMessageCount(), 121u);
}

TEST_F(A2dPolls, TemperatureScale) {
  struct Case {
    uint16_t value;
    int32_t tenths;
    float degrees;
  } cases[] = {{0, -500, -50.0f}, {2048, 2000, 200.0f}, {410, 0, 0.048828125f}};
  for (const Case& c : cases) {
    // Resetting the count makes each case the first call, so the peer message is due every time.
    ResetA2dPollState();
    model->SetAdcChannel(2, c.value);
    ReadTemperature(0);
    // For 0, -50.0 degrees gives -500 tenths; for 410, 0.0488 degrees gives 0 tenths once cut.
    auto m = TakeMessages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(m[0].words[0]), c.tenths) << c.value;
    EXPECT_FLOAT_EQ(AsFloat(m[1].words[0]), c.degrees) << c.value;
  }
}

TEST_F(A2dPolls, RfPowerPairAndChannelFive) {
  model->SetAdcChannel(0, 100);
  model->SetAdcChannel(1, 200);
  ReadRfPowerPair(0);
  EXPECT_EQ(ConverterWrites(), (std::vector<uint32_t>{0x8790, 0xC000}));
  auto m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, A2D_MSG_RF_POWER_PAIR);
  EXPECT_EQ(m[0].destination, 0);
  EXPECT_EQ(m[0].words[0], 100u);
  EXPECT_EQ(m[0].words[1], 200u);

  // Clearing the log keeps the earlier frames out of ConverterWrites.
  model->ClearLog();
  model->SetAdcChannel(5, 1234);
  ReadA2dChannel5(0);
  EXPECT_EQ(ConverterWrites(), (std::vector<uint32_t>{0x9710}));
  m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, A2D_MSG_CHANNEL5);
  EXPECT_EQ(m[0].words[0], 1234u);
  model->SetAdcChannel(5, 4095);
  ReadA2dChannel5(0);
  // 4095 counts as a failed read, so no message is sent.
  EXPECT_TRUE(TakeMessages().empty()) << "a failed read is not reported";
}

TEST_F(A2dPolls, ContinuousLevelReadingGoesAsMessageUntilTheSinksExist) {
  model->SetAdcChannel(3, 300);
  model->SetAdcChannel(4, 700);
  ReadGenLevelCont(0);
  EXPECT_EQ(ConverterWrites(), (std::vector<uint32_t>{0x9390, 0x1800}));
  auto m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, A2D_MSG_GEN_LEVEL_DET);
  EXPECT_EQ(m[0].words[0], 700u) << "second frame (channel 4) first";
  EXPECT_EQ(m[0].words[1], 300u);

  // With the sinks installed the same reading goes to postLevelDet and setAdcReading instead of a
  // message.
  InstallSinks();
  ReadGenLevelCont(0);
  EXPECT_TRUE(TakeMessages().empty());
  ASSERT_EQ(Sinks::levels.size(), 1u);
  EXPECT_EQ(Sinks::levels[0], (std::pair<uint16_t, uint16_t>{700, 300}));
  EXPECT_EQ(Sinks::adc, (std::vector<int32_t>{300}));
  EXPECT_EQ(spi->Read_Gen_Level(), 700u) << "the driver's own read uses the same sequence";
}

TEST_F(A2dPolls, BurstLevelAveragesValuesAbove100OrKeepsTheLastRead) {
  InstallSinks();
  // The burst poll reads channel 4 1000 times: the pushed values first, then the channel's steady
  // value.
  model->SetAdcChannel(4, 60);
  model->PushAdcValues(4, {50, 150, 80, 90});
  ReadGenLevelBurst(0);
  EXPECT_EQ(ConverterReads(), 1000);
  ASSERT_EQ(Sinks::levels.size(), 1u);
  // Of 50, 150, 80, 90 and 996 reads of 60 only 150 is above 100, so the average is 150.
  EXPECT_EQ(Sinks::levels[0], (std::pair<uint16_t, uint16_t>{150, 150}));
  EXPECT_EQ(Sinks::adc, (std::vector<int32_t>{150}));

  model->PushAdcValues(4, {200, 401});
  model->SetAdcChannel(4, 600);
  ReadGenLevelBurst(0);
  // 200, 401 and 998 reads of 600: integer average.
  EXPECT_EQ(Sinks::adc.back(), static_cast<int32_t>((200 + 401 + 998 * 600) / 1000));

  model->SetAdcChannel(4, 100);
  model->PushAdcValues(4, {7});
  ReadGenLevelBurst(0);
  // 100 is not above 100, so no read qualifies and the last value read, 100, is kept.
  EXPECT_EQ(Sinks::adc.back(), 100) << "no value above 100: the last value read";
}

TEST_F(A2dPolls, VswrCountsUnstablePairsUpToTheLimitThenAverages) {
  InstallSinks();
  Sinks::limit = 2;
  model->SetAdcChannel(6, 1000);
  model->SetAdcChannel(7, 2000);
  for (int run = 1; run <= 3; ++run) {
    // A move of 3 on the first detector makes the pair unstable, which raises that detector's
    // count.
    model->PushAdcValues(6, {1000, 1003});  // the first detector moves by 3
    ReadVswr(0);
    uint32_t first = 0, second = 0;
    VswrUnstableCounts(&first, &second);
    if (run < 3) {
      EXPECT_TRUE(Sinks::points.empty()) << "run " << run;
      EXPECT_EQ(first, static_cast<uint32_t>(run));
      EXPECT_EQ(second, 0u);
    } else {
      ASSERT_EQ(Sinks::points.size(), 1u);
      const VswrDetectorReading& p = Sinks::points[0];
      EXPECT_EQ(p.firstAverage, 1000u);
      EXPECT_EQ(p.firstUnstable, 2u);
      EXPECT_EQ(p.secondAverage, 2000u);
      EXPECT_EQ(p.secondUnstable, 0u);
      EXPECT_EQ(first, 0u) << "the counts start again after a point";
    }
  }
  // A stable pair posts at once: 2 + 20 pair reads, each control and shadow.
  model->ClearLog();
  ReadVswr(0);
  EXPECT_EQ(Sinks::points.size(), 2u);
  EXPECT_EQ(ConverterReads(), 2 * 22);
  auto writes = ConverterWrites();
  EXPECT_EQ(writes.size(), 2u * 22);
  EXPECT_EQ(writes[0], 0x9F90u);
  EXPECT_EQ(writes[1], 0x0300u);
}

TEST_F(A2dPolls, VswrAverageRoundsAndFollowsTheAveragingCount) {
  InstallSinks();
  ASSERT_EQ(SetVswrAverageCount(4), 0);
  model->SetAdcChannel(6, 10);
  model->SetAdcChannel(7, 20);
  // Two stable reads, then four pairs: channel 6 averages 10.5, channel 7 20.25.
  model->PushAdcValues(6, {10, 10, 10, 11, 10, 11});
  model->PushAdcValues(7, {20, 20, 20, 21, 20, 20});
  ReadVswr(0);
  ASSERT_EQ(Sinks::points.size(), 1u);
  EXPECT_EQ(Sinks::points[0].firstAverage, 11u);
  EXPECT_EQ(Sinks::points[0].secondAverage, 20u);
  // Silences the error log for the refused zero count, which answers -1 and keeps the count at 4.
  LogCapture quiet(0);
  EXPECT_EQ(SetVswrAverageCount(0), -1);
  EXPECT_EQ(VswrAverageCount(), 4u);
}

TEST_F(A2dPolls, VswrDetectorsSwapWhenTheRfHardwareVersionIs0) {
  InstallSinks();
  model->SetAdcChannel(6, 111);
  model->SetAdcChannel(7, 222);
  SetRfHwVersion(0);
  ReadVswr(0);
  // From version 3 on the order is channel 6 first, as in the second point.
  SetRfHwVersion(3);
  ReadVswr(0);
  ASSERT_EQ(Sinks::points.size(), 2u);
  EXPECT_EQ(Sinks::points[0].firstAverage, 222u) << "version 0: channel 7 first";
  EXPECT_EQ(Sinks::points[0].secondAverage, 111u);
  EXPECT_EQ(Sinks::points[1].firstAverage, 111u);
}

TEST_F(A2dPolls, VswrReadOf4095IsDiscarded) {
  InstallSinks();
  model->SetAdcChannel(6, 500);
  // Channel 7's first read gives 4095, which counts as a failed read: the poll logs an error and
  // posts no point.
  model->PushAdcValues(7, {4095});
  LogCapture log(LOG_ERROR);
  ReadVswr(0);
  EXPECT_EQ(log.Take(), "ReadVswr read err\n");
  EXPECT_TRUE(Sinks::points.empty());
}

TEST_F(A2dPolls, TestPollReadsEveryChannel) {
  // Channel c holds 0x100 + c, which the trace line prints in hex as 10c.
  for (int c = 0; c < 8; ++c) model->SetAdcChannel(c, static_cast<uint16_t>(0x100 + c));
  LogCapture log(LOG_TRACE);
  ReadA2dTest(0);
  // In order (the bus threads may trace in between).
  std::string text = log.Take();
  size_t at = 0;
  for (int c = 0; c < 8; ++c) {
    // Each search starts where the last match was found, so the channels must appear in order
    // while other trace lines may fall between them.
    at = text.find("ReadA2dTest " + std::to_string(c) + " 10" + std::to_string(c) + "\n", at);
    ASSERT_NE(at, std::string::npos) << "channel " << c << " in " << text;
  }
  EXPECT_NE(text.find("\n\n", at), std::string::npos) << "a newline ends the list";
  // One frame per channel, each 0x400 above the one before.
  EXPECT_EQ(ConverterWrites(), (std::vector<uint32_t>{0x8310, 0x8710, 0x8B10, 0x8F10, 0x9310, 0x9710, 0x9B10, 0x9F10}));
}

TEST_F(A2dPolls, PollsRunFromTheFunctionListWithTheirPeriods) {
  model->SetAdcChannel(2, 1000);
  ASSERT_EQ(spi->AddFctn(ReadTemperature, SPI_FCTN_PERIODIC, 500000, 0), 0);
  // Lets the function-list thread run the periodic ReadTemperature entry.
  ReleaseScheduler();
  std::vector<Msg> seen;
  ASSERT_TRUE(WaitMessage(A2D_MSG_PEER_TEMPERATURE, &seen));
  ASSERT_TRUE(spitest::Eventually([&] {
    for (Msg& m : TakeMessages()) seen.push_back(m);
    return WithCode(seen, A2D_MSG_BOARD_TEMPERATURE).size() >= 3;
  }));
  spi->DelFctn(ReadTemperature, 1);
  // Three or more board temperatures came with only one peer temperature, as the peer is sent on
  // the first call and then every 120th.
  EXPECT_EQ(WithCode(seen, A2D_MSG_PEER_TEMPERATURE).size(), 1u);
}

}  // namespace
