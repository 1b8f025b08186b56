// The demodulator's level control on the simulated receiver: the receiver
// service, the SPI service and the virtual bench, which decodes the top of
// scale from the attenuator and IF-gain words the SPI service wrote and
// raises the A/D overflow flag while the input exceeds it.
#include <gtest/gtest.h>

#include <memory>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "demod_fixture.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/thread.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "hardware/spi_interp.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/agc_mode.h"
#include "rf/rec_interp.h"
#include "rf/receiver.h"

namespace {

using namespace demodtest;
using bustest::Eventually;

void NoWait(uint64_t) {}

class DemodAgc : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    previousSleep_ = platform::SetSleepFunction(&NoWait);
    thread_control_state(GATE_AGC_THREAD, 0);
    thread_control_state(GATE_AGC_COMPRESSION, 0);
    RECEIVER::RearmInitLo();
    spiService = std::make_unique<SPI_INTERP>();
    g_AgcMode.store(&g_AutoAgcPreampOff);
    recService = std::make_unique<REC_INTERP>();
    g_Ports = new PORTS;
    rec = g_Receiver.load();
    agc = g_Agc.load();
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(agc, nullptr);
    bench = std::make_unique<platform::VirtualBench>(*platform::CurrentSimFpga(), platform::CurrentSimSpiShared());
    // Manual gain, pre-amplifier off: the top of scale moves in 10 dB steps.
    agc->set_amp_mode(1);
    agc->set_mode(0, 0);
    params = DemodParamsFor(kProtocolP25, tables.Shared());
    demod = std::make_unique<DEMOD_4FSK>(&params);
  }
  void TearDown() override {
    demod.reset();
    bench.reset();
    recService.reset();
    delete g_Ports;
    g_Ports = nullptr;
    spiService.reset();
    g_AgcMode.store(&g_AutoAgcPreampOff);
    thread_control_state(GATE_AGC_THREAD, 1);
    thread_control_state(GATE_AGC_COMPRESSION, 1);
    platform::SetSleepFunction(previousSleep_);
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  // Every message sent so far has reached the SPI model once a DAC A marker
  // sent after them shows there.
  void SyncSpi() {
    marker_ = marker_ % 4000 + 1;
    ASSERT_EQ(DISPATCHERTOOL(0).SendMsg_1int(0x100029, static_cast<int32_t>(marker_)), 0);
    ASSERT_TRUE(Eventually([&] { return model->DacA() == marker_; }));
  }
  // The top of scale as the bench decodes it from the SPI words.
  double BenchTos() {
    SyncSpi();
    bench->Step(0);
    return bench->Decode().topOfScaleDbm;
  }
  void Receiver(uint32_t port, int atten, uint32_t ifGain) {
    g_Ports->SetRecPort(static_cast<int>(port));
    rec->SetPort(port);
    rec->SetStepAtten(atten);
    rec->SetIfAmp(ifGain);
  }
  void InputDbm(double dbm) {
    platform::SimScene scene = bench->Scene();
    scene.noiseFloorDbm = dbm;
    bench->SetScene(scene);
  }

  FrontEndTables tables;
  DEMOD_PARAMS params;
  std::unique_ptr<DEMOD_4FSK> demod;
  std::unique_ptr<SPI_INTERP> spiService;
  std::unique_ptr<REC_INTERP> recService;
  std::unique_ptr<platform::VirtualBench> bench;
  platform::SimSpi* model = nullptr;
  RECEIVER* rec = nullptr;
  AGC* agc = nullptr;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
  uint32_t marker_ = 0;
};

TEST_F(DemodAgc, StrongSignalsLiftAndWeakOnesLowerTheTopOfScale) {
  Receiver(0, 0, 0);  // T/R: 0 - (-20) - 0
  ASSERT_EQ(BenchTos(), 20.0);
  ASSERT_EQ(agc->get_tos(), 20);

  // -5 dB at 20: 25, requested and stored (off the receiver's 10 dB grid, so the words stay).
  demod->demod_agc_set(-5.0f, 0, 0);
  EXPECT_EQ(agc->ManualTos(), 25);
  EXPECT_EQ(BenchTos(), 20.0);

  // -45 dB: 10 dB down, shown in the words.
  demod->demod_agc_set(-45.0f, 0, 0);
  EXPECT_EQ(agc->ManualTos(), 10);
  EXPECT_EQ(BenchTos(), 10.0);

  // -20 dB: inside the window, nothing moves.
  demod->demod_agc_set(-20.0f, 0, 0);
  EXPECT_EQ(agc->ManualTos(), 10);
  EXPECT_EQ(BenchTos(), 10.0);

  // Near the top: limited to the T/R maximum of 60.
  rec->SetTrLoss(-28);
  Receiver(0, 30, 0);
  ASSERT_EQ(agc->get_tos(), 58);
  demod->demod_agc_set(-5.0f, 0, 0);
  EXPECT_EQ(agc->ManualTos(), 60);
}

TEST_F(DemodAgc, ChangesAreHeldOffForSixUnitsOfTime) {
  Receiver(0, 0, 0);
  ASSERT_EQ(BenchTos(), 20.0);
  demod->demod_agc_set(-45.0f, 100, 0);
  EXPECT_EQ(BenchTos(), 10.0);
  EXPECT_EQ(demod->agc_last_change, 100u);
  demod->demod_agc_set(-45.0f, 105, 0);  // ignored
  EXPECT_EQ(BenchTos(), 10.0);
  EXPECT_EQ(demod->agc_last_change, 100u);
  demod->demod_agc_set(-45.0f, 107, 0);
  EXPECT_EQ(BenchTos(), 0.0);
  EXPECT_EQ(demod->agc_last_change, 107u);
}

TEST_F(DemodAgc, OverflowGoesToThePortMaximumInsideTheHoldOff) {
  struct Case {
    uint32_t port;
    int requested;
    double shown;  // what the receiver's manual setter makes of it
  };
  for (const Case& c : {Case{0, 60, 50.0}, Case{1, 10, 10.0}}) {
    SCOPED_TRACE(c.port);
    Receiver(c.port, 0, 20);
    const double before = BenchTos();
    InputDbm(before + 15.0);
    bench->Step(0);
    ASSERT_NE(GetAdcOverflow(), 0u);
    demod->agc_last_change = 100;
    demod->demod_agc_set(-20.0f, 102, 0);
    EXPECT_EQ(agc->ManualTos(), c.requested);
    EXPECT_EQ(BenchTos(), c.shown);
    EXPECT_EQ(demod->agc_last_change, 100u) << "inside the hold-off the time is not taken";
    InputDbm(-100.0);
    bench->Step(0);
    EXPECT_EQ(GetAdcOverflow(), 0u);
  }
}

}  // namespace
