// The AF counter, DVM and DCS blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/fpga.h"
#include "framework/log_capture.h"
#include "hardware/tdm_meter_blocks.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"
#include "tests/bus/bus_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;

constexpr uint32_t kAfControl = 0x29200060;
constexpr uint32_t kCodeCtrl = 0x29204000;
constexpr uint32_t kDcs = 0x29200070;

TEST_F(HwTest, AfCounterResolutionAndResult) {
  TDM_ROUTE r;
  auto* counter = r.ManageSet<TDM_AFCTR_DEF>();
  // Before Enable there is no block, so the resolution is only stored and ReadResult gives 0.
  counter->SetResolution(2);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(counter->ReadResult(), 0u) << "no block held";
  r.Enable();
  // Activation writes control twice, the second time with 0x4000 added; resolution 1 later differs
  // by 0x100 (0xC13F to 0xC03F).
  EXPECT_EQ(TakeTrace(), (Trace{{kAfControl, 0x813F}, {kAfControl, 0xC13F}}));
  LogCapture log(LOG_TRACE);
  // Resolution 3 is refused with a log line and no write.
  counter->SetResolution(3);
  EXPECT_EQ(log.Take(), "TDM_AFCTR_DEF::SetResolution err 3\n");
  EXPECT_TRUE(TakeTrace().empty());
  counter->SetResolution(1);
  EXPECT_EQ(TakeTrace(), (Trace{{kAfControl, 0xC03F}}));
  // The result comes from 0x29200064, the word after the control register.
  sim->Preset(0x29200064, 12345);
  EXPECT_EQ(counter->ReadResult(), 12345u);
  r.Disable();
}

TEST_F(HwTest, DvmActivationGainsAndOneShotCommands) {
  TDM_ROUTE r;
  auto* dvm = r.ManageSet<TDM_DVM_DEF>();
  dvm->SetInputSelect(2);
  dvm->SetFifoGain(3);  // no block: stored only
  EXPECT_TRUE(TakeTrace().empty());
  // Presetting the register lets the test check that activation rewrites the whole word from its
  // own value.
  FpgaWrite(kCodeCtrl, 0xFFFFA2F2);  // what the block shows before activation
  TakeTrace();
  r.Enable();
  EXPECT_EQ(TakeTrace(), (Trace{{kCodeCtrl, 0xFFFF50E3},  // events written 0, ADC on, input select 2
                               {0x29204050, 5}, {0x29204054, 2499}, {0x29204058, 130}}))
      << "the gains are not written at activation";

  using Setter = void (*)(TDM_DVM_DEF*, uint32_t);
  const Setter fifo = [](TDM_DVM_DEF* d, uint32_t v) { d->SetFifoGain(v); };
  const Setter down = [](TDM_DVM_DEF* d, uint32_t v) { d->SetDwnSmplGain(v); };
  const Setter cic = [](TDM_DVM_DEF* d, uint32_t v) { d->SetCicGain(v); };
  struct Case {
    Setter set;
    uint32_t code;
    uint32_t address, word;
  } gains[] = {
      {fifo, 3, 0x29204014, 0x8000}, {fifo, 4, 0x29204014, 0xFFFF}, {fifo, 1, 0x29204014, 8192},
      {down, 2, 0x2920401C, 16384},  {down, 0, 0x2920401C, 0},      {cic, 1, 0x29204010, 13107},
      {cic, 3, 0x29204010, 32768},   {cic, 7, 0x29204010, 52428},
  };
  // Each code maps to one fixed word at its gain register, e.g. FIFO gain code 4 gives 0xFFFF and
  // CIC code 7 gives 52428; the table pins that mapping.
  for (const Case& c : gains) {
    c.set(dvm, c.code);
    EXPECT_EQ(TakeTrace(), (Trace{{c.address, c.word}})) << c.code;
  }

  // ResetOverload sets 0x8000 for a single write; SetDivBy20(0) then clears 0x40, and 0x8000 is no
  // longer in the word.
  dvm->ResetOverload();
  dvm->SetDivBy20(0);
  EXPECT_EQ(TakeTrace(), (Trace{{kCodeCtrl, 0xFFFFD0E3}, {kCodeCtrl, 0xFFFF50A3}}))
      << "bit 15 is written once, the next setter writes it clear";

  // The overload event is raised by the hardware and cleared by writing 1.
  ASSERT_TRUE(sim->RaiseBits(kCodeCtrl, 0x2000));
  EXPECT_EQ(dvm->GetOverloadEvent(), 1u);
  // Clearing writes a 1 to bit 0x2000, and the shadow never keeps that bit set.
  dvm->ClearOverloadEvent();
  EXPECT_EQ(dvm->GetOverloadEvent(), 0u);
  EXPECT_EQ(dvm->CodeCtrlShadow() & 0x2000u, 0u);
  r.Disable();
  // Deactivation clears bit 0 of the last word: 0x50A3 becomes 0x50A2.
  EXPECT_EQ(TakeTrace().back(), (platform::FpgaWriteRecord{kCodeCtrl, 0xFFFF50A2})) << "ADC off";
  EXPECT_EQ(dvm->GetOverloadEvent(), 0u) << "no block: 0";
}

class DcsRoute : public HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    dcs = route.ManageSet<TDM_DCS_DEF>();
  }
  void TearDown() override {
    route.Disable();
    HwTest::TearDown();
  }
  TDM_ROUTE route;
  TDM_DCS_DEF* dcs = nullptr;
  LogCapture quiet{0};  // no bus here: the routed message is reported and dropped
};

TEST_F(DcsRoute, CodeChangeStopsTheGeneratorForTheSwitch) {
  route.Enable();
  // Activation writes code control first, then Logic_0 at 0x29200078 and Logic_1 at 0x29200074.
  EXPECT_EQ(TakeTrace(), (Trace{{kDcs, 0x01000419}, {0x29200078, 0xE00000}, {0x29200074, 0x200000}}));
  dcs->SetState(1);
  TakeTrace();
  hwtest::ClearWaits();
  // The code 0x019 is already in the low bits, so nothing is written and no wait is made.
  EXPECT_EQ(dcs->SetCode(0x19), 0);
  EXPECT_TRUE(TakeTrace().empty()) << "the code already set";
  EXPECT_TRUE(hwtest::Waits().empty());

  EXPECT_EQ(dcs->SetCode(0x223), 0);
  // A new code on a running generator first rewrites the old word with 1 << 28 clear, then writes
  // the new code with the bit set again; the two waits of 1000 come with this switch.
  EXPECT_EQ(TakeTrace(), (Trace{{kDcs, 0x01000419}, {kDcs, 0x11000423}}));
  EXPECT_EQ(hwtest::Waits(), (std::vector<uint64_t>{1000, 1000}));
  // Only the low 9 bits are kept: 0x223 & 0x1FF = 0x023.
  EXPECT_EQ(dcs->GetCode(), 0x023u) << "9 bits";

  dcs->SetState(0);
  dcs->SetCode(0x100);
  EXPECT_EQ(sim->LastWritten(kDcs) & (1u << 28), 0u) << "a stopped generator stays stopped";
}

TEST_F(DcsRoute, LevelsPolarityAndDisable) {
  // Levels keep 24 bits, so 0xFF123456 goes out as 0x123456; PresetState(1) stores the running bit
  // that activation then writes as 0x11000419.
  dcs->SetLogic0(0xFF123456);
  dcs->SetLogic1(0x00ABCDEF);
  dcs->PresetState(1);
  EXPECT_TRUE(TakeTrace().empty());
  route.Enable();
  EXPECT_EQ(TakeTrace(), (Trace{{kDcs, 0x11000419}, {0x29200078, 0x123456}, {0x29200074, 0xABCDEF}}));

  // Under RF hardware version 0 the polarity reads back inverted; under version 2 it reads back as
  // it was set.
  SetRfHwVersion(0);
  dcs->SetPolarity(1);
  EXPECT_EQ(dcs->GetPolarity(), 0u);
  dcs->SetPolarity(0);
  EXPECT_EQ(dcs->GetPolarity(), 1u);
  SetRfHwVersion(2);
  dcs->SetPolarity(1);
  EXPECT_EQ(dcs->GetPolarity(), 1u);
  SetRfHwVersion(0);
  dcs->SetDisable(1);
  EXPECT_EQ(sim->LastWritten(kDcs), 0x33000419u);

  route.Disable();
  EXPECT_EQ(sim->LastWritten(kDcs), 0u);
  EXPECT_EQ(dcs->GetState(), 1u) << "the stored running bit survives deactivation";
}

// The activation message reaches the DCS encoder service on this processor.
class DcsMessage : public BusFixture {
 protected:
  class Listener : public DISPATCHER_CALLBACK {
   public:
    Listener() : DISPATCHER_CALLBACK(4, 16) {}
    // Payload word 0 is stored under the lock because the test reads the values while callbacks
    // may still be arriving.
    int callback(DispatcherMessage* m) override {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(static_cast<int32_t>(MsgPayloadWord(m, 0)));
      return 0;
    }
    std::vector<int32_t> Values() {
      std::lock_guard<std::mutex> lock(mutex);
      return values;
    }
    std::mutex mutex;
    std::vector<int32_t> values;
  };

  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_EQ(FPGA_init(), 0);
  }
  void TearDown() override {
    FPGA_close();
    BusFixture::TearDown();
  }
};

bool WaitFor(const std::function<bool()>& condition) {
  // The condition is polled once per millisecond for up to 5000 tries, about five seconds, then
  // checked once more so a last-moment success still counts.
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST_F(DcsMessage, EnableSends1AndDisableSends0ToThisProcessor) {
  Connect();
  Listener listener;
  // The key is the routed message number shifted left by two, matched under a full mask.
  g_Dispatcher->RegisterCallback(TDM_DCS_DEF::kRoutedMessage << 2, 0xFFFFFFFF, &listener);
  {
    TDM_ROUTE route;
    route.ManageSet<TDM_DCS_DEF>();
    route.Enable();
    ASSERT_TRUE(WaitFor([&] { return listener.Values().size() == 1; }));
    route.Disable();
    ASSERT_TRUE(WaitFor([&] { return listener.Values().size() == 2; }));
  }
  EXPECT_EQ(listener.Values(), (std::vector<int32_t>{1, 0}));
  // An empty result from the simulated peer shows the message stayed on this processor.
  EXPECT_FALSE(sim_->WaitFor(TDM_DCS_DEF::kRoutedMessage, 200).has_value()) << "the peer is not told";
  g_Dispatcher->UnregisterCallback(&listener);
}

}  // namespace
