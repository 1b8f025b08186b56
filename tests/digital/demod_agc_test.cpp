// The demodulator's level control on the simulated receiver: the receiver
// service, the SPI service and the virtual bench, which decodes the top of
// scale from the attenuator and IF-gain words the SPI service wrote and
// raises the A/D overflow flag while the input exceeds it.
#include <gtest/gtest.h>

#include <memory>

#include "bus/local_recorder.h"
#include "demod_fixture.h"
#include "rf/rec_bench_fixture.h"

namespace {

using namespace demodtest;
using bustest::Eventually;

class DemodAgc : public rectest::RecBench {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecBench::SetUp());
    params = DemodParamsFor(kProtocolP25, tables.Shared());
    demod = std::make_unique<DEMOD_4FSK>(&params);
  }
  void TearDown() override {
    demod.reset();
    RecBench::TearDown();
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
