// The RF frequency error meter: counts to readings in the three modes, the
// gate register, the averaged query, switching, ranges and its service.
#include <cmath>
#include <functional>
#include <memory>

#include "meters/meter_fixture.h"
#include "meters/rf_error.h"
#include "meters/rferror_interp.h"
#include "rf/rec_fixture.h"

namespace rectest {
namespace {

// A meter without its reading task; the averaged query's pauses are counted.
class TestRfError : public RfError {
 public:
  TestRfError() : RfError(false) {}
  int pauses = 0;
  std::function<void()> onPause;

 protected:
  void Pause(uint32_t) override {
    ++pauses;
    if (onPause) onPause();
  }
};

class RfErrorTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    meter = std::make_unique<TestRfError>();
    g_RfError.store(meter.get());
    meter->SetInterval(1.0f);
  }
  void TearDown() override {
    g_RfError.store(nullptr);
    meter.reset();
    RecTest::TearDown();
  }
  double Cmd(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_RferrRciTable, command, args);
  }
  std::unique_ptr<TestRfError> meter;
};

TEST_F(RfErrorTest, CountsBecomeReadingsInEachMode) {
  struct Case {
    const char* what;
    double tuneMHz;  // 0: the receiver untuned (its IF reads 13.0 MHz)
    int relative;
    int units;
    uint32_t count;
    double reading;
  };
  // The untuned case comes first: tuning cannot bring the IF back to 13.0.
  const Case cases[] = {
      {"IF 13.0: e before the clamp is 13,000,100 Hz", 0.0, 1, 0, 13000100, -500.0},
      {"IF 0.0: e = 100 Hz", 100.0, 1, 0, 13000100, -0.1},
      {"absolute: the received frequency, tuned less e", 100.0, 0, 0, 13001000, 99999.0},
      {"ppm: 1 kHz at 100 MHz", 100.0, 1, 1, 13001000, -10.0},
      {"a signal 1 kHz above 146.52 MHz", 146.52, 1, 0, 12979000, 1.0},
      {"its received frequency", 146.52, 0, 0, 12979000, 146521.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tuneMHz > 0) {
      ASSERT_EQ(rec->SetFreq(c.tuneMHz, 0), 0);
    }
    meter->SetRelative(c.relative);
    meter->SetUnits(c.units);
    meter->ClearReadings();
    size_t from = PeerMark();
    meter->ProcessCount(c.count);
    EXPECT_EQ(Cmd(":rferr:reading:val?"), c.reading) << "as the command prints it (%3.3f)";
    std::vector<Call> reports = PeerCalls(rferr::kReading, from);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(WordFloat(reports[0].words[0]), c.reading, 1e-3);
    EXPECT_EQ(reports[0].words[5], 0u) << "no indicator without the demodulator";
  }
}

TEST_F(RfErrorTest, AZeroCountIsIgnored) {
  size_t from = PeerMark();
  meter->ProcessCount(0);
  EXPECT_TRUE(PeerCalls(rferr::kReading, from).empty());
  EXPECT_EQ(meter->Figures().count, 0);
}

TEST_F(RfErrorTest, ReadingsRangeOnASymmetricScale) {
  ASSERT_EQ(rec->SetFreq(100.0, 0), 0);
  meter->SetAverage(1);
  meter->ProcessCount(13000100);  // 0.1 kHz: the first range
  METER_DISPLAY r = meter->CurrentRecord();
  EXPECT_EQ(r.range_index, 0);
  EXPECT_EQ(r.range_low, -1.0f);
  EXPECT_EQ(r.range_high, 1.0f);
  meter->ProcessCount(13003000);  // 3 kHz: one range up per reading
  EXPECT_EQ(meter->CurrentRecord().range_index, 1);
  meter->ProcessCount(13003000);
  r = meter->CurrentRecord();
  EXPECT_EQ(r.range_index, 2);
  EXPECT_EQ(r.range_low, -5.0f);
  EXPECT_EQ(r.range_high, 5.0f);
}

TEST_F(RfErrorTest, IntervalSetsTheGateAndEchoesTheRequest) {
  struct Case {
    float request;
    float interval;
    uint32_t gate;
  };
  const Case cases[] = {
      {60.0f, 53.687092f, 0xFFFFFFFFu},  // t x 80 MHz passes 2^32 - 1 at the limit
      {1.0f, 1.0f, 79999999u},
      {0.05f, 0.05f, 3999999u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    size_t from = PeerMark();
    ASSERT_EQ(meter->SetInterval(c.request), 0);
    EXPECT_EQ(meter->Interval(), c.interval);
    EXPECT_EQ(meter->GateCount(), c.gate);
    EXPECT_EQ(fpga->Read(rferr::kGateRegister), c.gate);
    std::vector<Call> echo = PeerCalls(rferr::kInterval, from);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(WordFloat(echo[0].words[0]), c.request);
  }
  // No interval, or a negative one, would make the rate infinite and the gate wrap.
  for (float bad : {0.0f, -1.0f, std::nanf("")}) {
    size_t from = PeerMark();
    EXPECT_EQ(meter->SetInterval(bad), -1);
    EXPECT_EQ(meter->Interval(), 0.05f);
    EXPECT_EQ(fpga->Read(rferr::kGateRegister), 3999999u);
    EXPECT_TRUE(PeerCalls(rferr::kInterval, from).empty());
  }
  // The command refuses gates below 0.1 s.
  Cmd(":rferr:interval", {1.0});
  Cmd(":rferr:interval", {0.05});
  EXPECT_EQ(Cmd(":rferr:interval?"), 1.0);
}

TEST_F(RfErrorTest, AveragedQueryLooksFiftyTimesPerSecondOfWindow) {
  ASSERT_EQ(rec->SetFreq(100.0, 0), 0);
  meter->SetInterval(2.0f);
  meter->SetAverage(1);
  EXPECT_EQ(meter->GetAverageReading(), -1.0f);
  EXPECT_EQ(meter->pauses, 0) << "off: no count becomes a reading";
  meter->SetState(1);
  EXPECT_EQ(meter->GetAverageReading(), -1.0f);
  EXPECT_EQ(meter->pauses, 25);

  // A reading that arrives while it looks fills the window.
  meter->pauses = 0;
  meter->onPause = [&] {
    if (meter->pauses == 3) meter->ProcessCount(26000200);  // 100 Hz over a 2 s gate
  };
  EXPECT_NEAR(meter->GetAverageReading(), -0.1f, 1e-6);
  EXPECT_EQ(meter->pauses, 3);
}

TEST_F(RfErrorTest, SwitchingMakesTheDeviceRequestsAndReports) {
  size_t from = PeerMark();
  EXPECT_EQ(meter->SetState(5), 1);
  EXPECT_EQ(spiModel->ControlCount(platform::XSPI_RF_ERROR_START), 1);
  EXPECT_EQ(PeerCalls(rferr::kDisplay, from).size(), 1u);
  EXPECT_TRUE(PeerCalls(rferr::kReading, from).empty());
  from = PeerMark();
  EXPECT_EQ(meter->SetState(0), 0);
  EXPECT_EQ(spiModel->LastControl(), static_cast<unsigned long>(platform::XSPI_RF_ERROR_STOP));
  EXPECT_EQ(PeerCalls(rferr::kReading, from).size(), 1u);
}

TEST_F(RfErrorTest, RangeCommandsUseTheKhzSetAndThePeerRecordTheCurrentOne) {
  size_t from = PeerMark();
  Cmd(":rferr:units", {1});
  std::vector<Call> echo = PeerCalls(rferr::kUnitsEcho, from);
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].words[0], 1u);
  EXPECT_EQ(Cmd(":rferr:units?"), 1.0);

  Cmd(":rferr:range:manual", {3});
  EXPECT_EQ(Cmd(":rferr:range?"), 3.0);
  EXPECT_EQ(meter->KhzRanges().GetRange(), 3);
  EXPECT_EQ(meter->PpmRanges().GetRange(), -1);

  std::vector<uint8_t> settings = metertest::SettingsPayload(-5.0f, 5.0f, 0, 0, 1, 2, 1);
  ASSERT_EQ(meter->ApplySettings(settings.data(), kMeterDisplayWords), 0);
  EXPECT_EQ(meter->PpmRanges().GetRange(), 2) << "ppm mode: the peer's choice goes to the ppm set";
  EXPECT_EQ(meter->KhzRanges().GetRange(), 3);
  EXPECT_EQ(meter->ApplySettings(settings.data(), 8), -1) << "a record shorter than nine words";
}

// The service on the bus: messages from the peer, in order.
class RfErrorServiceTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    service = std::make_unique<RFERROR_INTERP>();
    meter = g_RfError.load();
    ASSERT_NE(meter, nullptr);
    // The reading task sets its first gate after its start delay.
    ASSERT_TRUE(Eventually([&] { return meter->GateCount() == 79999999u; }));
  }
  void TearDown() override {
    service.reset();
    RecTest::TearDown();
  }
  // Returns once the service has taken everything sent before (relative flips last).
  void Handled() {
    const int mark = 10 + marks_++;
    ASSERT_TRUE(sim_->Send(rferr::kRelative, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return meter->Relative() == mark; }));
  }
  std::unique_ptr<RFERROR_INTERP> service;
  RfError* meter = nullptr;
  int marks_ = 0;
};

TEST_F(RfErrorServiceTest, PeerMessagesDriveTheMeter) {
  size_t from = PeerMark();
  ASSERT_TRUE(sim_->Send(rferr::kInterval, {Bits(0.05f)}));
  ASSERT_TRUE(sim_->Send(rferr::kUnits, {1}));
  Handled();
  EXPECT_EQ(meter->Interval(), 0.05f) << "the peer may set gates below 0.1 s";
  EXPECT_EQ(meter->GetUnits(), 1);
  EXPECT_TRUE(PeerCalls(rferr::kUnitsEcho, from).empty()) << "the message path does not echo the units";

  ASSERT_TRUE(sim_->Send(rferr::kState, {1}));
  Handled();
  EXPECT_EQ(meter->State(), 1);
  EXPECT_EQ(spiModel->ControlCount(platform::XSPI_RF_ERROR_START), 1);

  // Well past the 64 slots, in groups the 30-place queue takes: codes without
  // an action are released like the others.
  for (int group = 0; group < 8; ++group) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sim_->Send(0x10F, {}));
    Handled();
  }
  ASSERT_TRUE(sim_->Send(rferr::kState, {0}));
  Handled();
  EXPECT_EQ(meter->State(), 0);
}

}  // namespace
}  // namespace rectest
