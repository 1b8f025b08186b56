// The up-converter block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;
using platform::FpgaWriteRecord;

// Register addresses are byte offsets from the up-converter's base. The traces below are checked
// against these and against offsets written inline: 0x04, 0x08, 0x14, 0x20..0x2C, 0x60..0x7C, and
// coefficients from 0x80.
constexpr uint32_t kBase = 0x29D00000;
constexpr uint32_t kModControl = kBase + 0x00;
constexpr uint32_t kSde = kBase + 0x0C;
constexpr uint32_t kCarrier = kBase + 0x10;
constexpr uint32_t kFifoCtrl = kBase + 0x18;
constexpr uint32_t kLevel = kBase + 0x30;

// Expected words round by adding 0.5 and truncating, which rounds half up for these positive
// values. For example, 6 dB gives 1.99526 × 32768 + 0.5 = 65381.3, which truncates to 65381.
uint32_t Trunc(double v) { return static_cast<uint32_t>(std::trunc(v)); }

// A node with no route already holds its start words. ModControl 0x1100 carries type 1 in bits
// 8-9, so the -5.2 dB IF level gets the -6 dB type 1 correction: 10^(-11.2/20) × 32768 = 9025. The
// carrier word 0x2199999A is 0.13125 × 2^32, which is 10.5 under the f/80 scaling checked in
// LevelsCarrierAndScaling.
TEST(Duc, StartWordsFollowFromTheStartValues) {
  TDM_DUC_DEF duc;
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::CarrierFreq), 0x2199999Au);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::OutputLevel), 9025u);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::ModControl), 0x1100u);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::AmScaling), 42496u);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::FmScaling), 26585u);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::C4FSKFifoCtrl), 0x22u);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::C4FSKMapSymbol3), 0xF8F8u);
  EXPECT_EQ(duc.GetIfLevel(), -5.2f);
  EXPECT_EQ(duc.GetCarrierState(), 1);
  EXPECT_EQ(TDM_DUC_DEF::CicOutputSelectFor(2, 5000), 20u) << "the start output select";
  EXPECT_EQ(TDM_DUC_DEF::CicOutputSelectFor(3, 8), 13u);
}

// Each test gets a route that manages one up-converter, and TearDown disables it.
class DucRoute : public HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    duc = route.ManageSet<TDM_DUC_DEF>();
  }
  void TearDown() override {
    route.Disable();
    HwTest::TearDown();
  }
  TDM_ROUTE route;
  TDM_DUC_DEF* duc = nullptr;
};

// Coefficients and the DMR delay given before Enable only reach the shadows. Enable writes 16
// configuration words, then the 130 coefficients twice: first at consecutive words from 0x80, then
// in rows of ten with a 64-byte stride. In the second pass, coefficient 23 lands at 0x80 + 64×2 +
// 4×3.
TEST_F(DucRoute, EnableWritesTheConfigurationThenTheCoefficientsTwice) {
  std::vector<uint32_t> coeffs(130);
  for (uint32_t i = 0; i < 130; ++i) coeffs[i] = 1000 + i;
  duc->CicFilterCoeffLoad(coeffs.data(), 130);
  duc->SetDmrDelayTime(0.001);
  EXPECT_TRUE(TakeTrace().empty()) << "nothing is written without a block";

  route.Enable();
  Trace t = TakeTrace();
  const Trace head = {
      {kModControl, 0x113F},  // no input node: slot 63
      {kBase + 0x08, 26585}, {kBase + 0x04, 42496}, {kSde, 0},         {kBase + 0x14, 0},
      {kModControl, 0x113F}, {kFifoCtrl, 0x22},     {kBase + 0x20, 0x258}, {kBase + 0x24, 0x708},
      {kBase + 0x28, 0xFDA8}, {kBase + 0x2C, 0xF8F8}, {kLevel, 9025},     {kCarrier, 0x2199999A},
      {kBase + 0x60, 2},     {kBase + 0x64, 5000},  {kBase + 0x68, 20},
  };
  ASSERT_EQ(t.size(), head.size() + 260);
  EXPECT_EQ(Trace(t.begin(), t.begin() + head.size()), head);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(t[head.size() + i], (FpgaWriteRecord{0x29D00080u + 4u * i, 1000u + i}));
  for (int i = 0; i < 130; ++i) {
    EXPECT_EQ(t[head.size() + 130 + i], (FpgaWriteRecord{0x29D00080u + 64u * (i / 10) + 4u * (i % 10), 1000u + i}));
  }
  for (const auto& w : t) EXPECT_NE(w.address, kBase + 0x74) << "DMR timing is not part of the enable";

  // Disable writes the control word with bit 14 set and bits 12 and 8 cleared, turning 0x113F into
  // 0x403F, but it does not store the result in the shadow.
  route.Disable();
  EXPECT_EQ(TakeTrace(), (Trace{{kModControl, 0x403F}}));
  EXPECT_EQ(duc->Shadow(TDM_DUC_DEF::ModControl), 0x113Fu) << "the shadow keeps its value";
}

// The type sits in bits 8-9, SetModType(2) sets only the 0x800 inhibit bit, SDE is bit 10 and
// SetInvertRf sets bit 15. Turning the carrier off takes two writes, bit 14 set and then bit 12
// cleared (0xD43F, 0xC43F); turning it on reverses them (0x843F, 0x943F).
TEST_F(DucRoute, ModulationControlBits) {
  route.Enable();
  TakeTrace();
  duc->SetModType(3);
  duc->SetModType(2);  // inhibit, type bits kept
  duc->SetModType(0);
  duc->SetSdeState(1);
  duc->SetInvertRf(3);
  duc->SetCarrierState(0);
  EXPECT_EQ(TakeTrace(), (Trace{{kModControl, 0x133F}, {kModControl, 0x1B3F}, {kModControl, 0x103F},
                               {kModControl, 0x143F}, {kModControl, 0x943F}, {kModControl, 0xD43F},
                               {kModControl, 0xC43F}}));
  EXPECT_EQ(duc->GetCarrierState(), 0);
  duc->SetCarrierState(1);
  EXPECT_EQ(TakeTrace(), (Trace{{kModControl, 0x843F}, {kModControl, 0x943F}}));
  EXPECT_EQ(duc->GetCarrierState(), 1);
}

// With type 0, a 3 dB request is limited to 0 dB, which is word 32768. Switching to type 1 and
// recomputing writes the -6 dB word: 0.50119 × 32768 + 0.5 = 16423.4, written as 16423.
TEST_F(DucRoute, LevelsCarrierAndScaling) {
  route.Enable();
  TakeTrace();
  duc->SetModType(0);
  duc->SetIfLevel(3.0f);
  EXPECT_EQ(duc->GetIfLevel(), 0.0f);
  EXPECT_EQ(sim->LastWritten(kLevel), 32768u);
  duc->SetModType(1);
  duc->UpdateOutputLevel();
  EXPECT_EQ(sim->LastWritten(kLevel), Trunc(std::pow(10.0, -6.0 / 20.0) * 32768 + 0.5));
  duc->SetIfLevel(-80.0f);
  EXPECT_EQ(duc->GetIfLevel(), -50.0f);
  duc->SetIfLevelOffset(-20.0f);
  EXPECT_EQ(duc->GetIfLevel(), -50.0f);
  EXPECT_NEAR(duc->GetOutputLevel(), -56.0f, 0.05) << "limited to -50 dB, then the type 1 correction";

  // A level above the largest word saturates instead of wrapping to a small one.
  duc->SetModType(0);
  // 10 dB would be 3.1623 × 32768 = 103622, which exceeds 16 bits, so 0xFFFF is written.
  duc->SetOutputLevel(10.0f);
  EXPECT_EQ(sim->LastWritten(kLevel), 0xFFFFu);
  duc->SetOutputLevel(6.0f);
  EXPECT_EQ(sim->LastWritten(kLevel), Trunc(std::pow(10.0, 6.0 / 20.0) * 32768 + 0.5));

  // 13 is limited to 12 and 7 is raised to 8. The word is f/80 of 2^32, so 12 gives 0.15 × 2^32 =
  // 644245094.4, written as 644245094.
  duc->SetCarrierFreq(13.0);
  EXPECT_EQ(duc->GetCarrierFreq(), 12.0);
  EXPECT_EQ(sim->LastWritten(kCarrier), Trunc(12.0 / 80.0 * 4294967296.0 + 0.5));
  duc->SetCarrierFreq(7.0);
  EXPECT_EQ(sim->LastWritten(kCarrier), Trunc(8.0 / 80.0 * 4294967296.0 + 0.5));

  using Setter = void (*)(TDM_DUC_DEF*, float);
  // Captureless lambdas convert to the plain function pointer Setter, so one table can mix the
  // five setters.
  const Setter sdeFm = [](TDM_DUC_DEF* d, float v) { d->SetSdeFm(v); };
  const Setter sdeAm = [](TDM_DUC_DEF* d, float v) { d->SetSdeAm(v); };
  const Setter sde = [](TDM_DUC_DEF* d, float v) { d->SetSdeScaling(v); };
  const Setter am = [](TDM_DUC_DEF* d, float v) { d->SetAmScaling(v); };
  const Setter fm = [](TDM_DUC_DEF* d, float v) { d->SetFmScaling(v); };
  struct Case {
    Setter set;
    float arg;
    uint32_t address, word;
  } cases[] = {
      {sdeFm, 100.0f, kSde, 2424},     {sdeAm, 100.0f, kSde, 3014},       {sdeFm, 250.0f, kSde, 2424},
      {sdeAm, -5.0f, kSde, 0},         {sde, 1.5f, kSde, 0xFFFF},         {sde, -0.5f, kSde, 0},
      {sde, 0.5f, kSde, 32767},        {am, 50.0f, kBase + 4, 21248},     {am, 120.0f, kBase + 4, 42496},
      {fm, -1.0f, kBase + 8, 0},
  };
  // SdeFm at 250 writes the same word as at 100, and out-of-range arguments give 0 or 0xFFFF.
  // SdeScaling maps 0.5 to 32767. AmScaling at 120 writes the start word 42496, which is twice the
  // word for 50.
  for (const Case& c : cases) {
    c.set(duc, c.arg);
    EXPECT_EQ(sim->LastWritten(c.address), c.word) << c.arg;
  }
}

// Out-of-range CIC settings are limited: the interpolation rate to 2..50000, stages to at most 5,
// and the output select to 0..63, even for a negative argument.
TEST_F(DucRoute, CicLimitsAndCoefficientLoads) {
  route.Enable();
  TakeTrace();
  duc->SetCicInterpRate(1);
  EXPECT_EQ(duc->GetCicInterpRate(), 2u);
  duc->SetCicInterpRate(60000);
  EXPECT_EQ(duc->GetCicInterpRate(), 50000u);
  duc->SetCicNoStages(9);
  EXPECT_EQ(duc->GetCicNoStages(), 5u);
  duc->SetCicOutputSelect(100);
  EXPECT_EQ(duc->GetCicOutputSelect(), 63u);
  duc->SetCicOutputSelect(-4);
  EXPECT_EQ(duc->GetCicOutputSelect(), 0u);

  std::vector<uint32_t> first(130, 7), second(129, 9);
  duc->CicFilterCoeffLoad(first.data(), 130);
  TakeTrace();
  LogCapture log(LOG_TRACE);
  duc->CicFilterCoeffLoad(second.data(), 129);
  EXPECT_EQ(log.Take(), "TDM_DUC_DEF::CicFilterCoeffLoad len err\n");
  Trace t = TakeTrace();
  ASSERT_EQ(t.size(), 260u) << "the old coefficients are written again";
  for (const auto& w : t) EXPECT_EQ(w.value, 7u);

  duc->SetCicFilterCoeff(23, 0x55);
  EXPECT_EQ(TakeTrace(), (Trace{{0x29D00080 + 64 * 2 + 4 * 3, 0x55}}));
  // The getter returns 0x55 while the shadow array keeps 7, so its value does not come from the
  // coefficient shadow. An index of 500 is taken as 129, which is row 12, column 9.
  EXPECT_EQ(duc->GetCicFilterCoeff(23), 0x55u);
  duc->SetCicFilterCoeff(500, 0x66);
  EXPECT_EQ(TakeTrace(), (Trace{{0x29D00080 + 64 * 12 + 4 * 9, 0x66}})) << "index limited to 129";
  uint32_t shadow[130];
  duc->CicCoefficients(shadow);
  EXPECT_EQ(shadow[23], 7u) << "the shadow is not changed";
}

TEST_F(DucRoute, SymbolsFifoControlAndDmrTiming) {
  // A symbol set before Enable is accepted and kept. It reads as 0 without a block and as 0x1234
  // once Enable has given one. Index 4 is refused with -1 and causes no write.
  EXPECT_EQ(duc->SetC4FSKMapSymbol(1, 0x1234), 0);
  EXPECT_EQ(duc->GetC4FSKMapSymbol(1), 0u) << "no block held";
  route.Enable();
  TakeTrace();
  EXPECT_EQ(duc->SetC4FSKMapSymbol(4, 1), -1);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(duc->GetC4FSKMapSymbol(1), 0x1234u);

  // The FIFO control word starts at 0x22. Clearing the error flag adds 0x08, the state is bit 0, a
  // threshold of 2 lands at 0x80 and rate select 1 at 0x1000, each written as one whole word.
  duc->ClrC4FSKFifoErrorFlag();
  duc->SetC4FSKFifoState(1);
  duc->SetC4FSKFifoIntThresh(2);
  duc->SetC4FSKRateSelect(1);
  EXPECT_EQ(TakeTrace(), (Trace{{kFifoCtrl, 0x2A}, {kFifoCtrl, 0x2B}, {kFifoCtrl, 0xAB}, {kFifoCtrl, 0x10AB}}))
      << "the clear bit stays in the shadow";

  // Each DMR time is scaled by 50000 counts: 0.001 gives 50, the 0.5 duty 25000 and the 0.25
  // period 12500. Burst enable and then init state set bits 0 and 1 of 0x70.
  duc->SetDmrDelayTime(0.001);
  duc->SetDmrDutyCycle(0.5f);
  duc->SetDmrPeriodTime(0.25f);
  duc->SetDmrEnableBurst(1);
  duc->SetDmrInitState(1);
  EXPECT_EQ(TakeTrace(), (Trace{{kBase + 0x74, 50}, {kBase + 0x78, 25000}, {kBase + 0x7C, 12500},
                               {kBase + 0x70, 1}, {kBase + 0x70, 3}}));
  EXPECT_EQ(duc->GetDmrDelayTime(), 50u);
  EXPECT_EQ(duc->GetDmrDutyCycle(), 0.5f);
  EXPECT_EQ(duc->GetDmrPeriodTime(), 0.25f);
  FpgaWrite(kBase + 0x70, 0x4);  // the block changed its state
  EXPECT_EQ(duc->GetDmrEnableBurst(), 0u) << "reloaded from the register";
  EXPECT_EQ(duc->GetDmrBurstBit2(), 1u);
  duc->SetDmrDelayTime(-1.0);
  EXPECT_EQ(duc->GetDmrDelayTime(), 0u) << "a negative time is no time, not a huge one";
}

}  // namespace
