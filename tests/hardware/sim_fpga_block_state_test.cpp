// The simulated FPGA's block settings, as a signal model reads them.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/log_capture.h"
#include "hardware/filter_defs.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"
#include "platform/sim/sim_fpga_block_state.h"

namespace {

using hwtest::HwTest;

// The transmit chain: four generators and the DCS generator (through a filter)
// summed into the up-converter.
TEST_F(HwTest, TransmitChainSettingsAreReadable) {
  // A log level of 0 silences the messages that the set-up calls print.
  LogCapture quiet(0);
  TDM_ROUTE r;
  auto* summer = r.ManageSet<TDM_SUMMER_DEF>();
  TDM_FGEN_DEF* gens[4];
  const float hz[4] = {1000.0f, 1500.0f, 67.0f, 20000.0f};
  for (int i = 0; i < 4; ++i) {
    gens[i] = r.ManageSet<TDM_FGEN_DEF>();
    gens[i]->SetFreq(hz[i]);
    gens[i]->SetGain(0.25f * (i + 1));
    r.Connect(gens[i], summer);
  }
  gens[3]->SetMute(1);
  auto* dcs = r.ManageSet<TDM_DCS_DEF>();
  auto* filter = r.ManageSet<TDM_FILTER_DEF>();
  filter->Definition(FindFilterDef(1));
  r.Connect(dcs, filter);
  r.Connect(filter, summer);
  auto* duc = r.ManageSet<TDM_DUC_DEF>();
  r.Connect(summer, duc);
  duc->SetModType(1);
  duc->SetCarrierFreq(10.7);
  duc->SetIfLevel(-10.0f);
  duc->SetSdeFm(50.0f);
  dcs->SetCode(0x123);
  dcs->SetState(1);
  r.Enable();

  // Reads the block settings back from the simulated FPGA's registers.
  platform::SimFpgaBlockState s = platform::QuerySimFpgaBlockState(*sim);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.fgen[i].freqHz, hz[i], 0.1) << i;
  EXPECT_DOUBLE_EQ(s.fgen[0].gain, 0.25);
  EXPECT_DOUBLE_EQ(s.fgen[2].gain, 0.75);
  EXPECT_EQ(s.fgen[3].gainWord, 0u) << "muted";
  // Generators on slots 4 to 7 give bits 4 to 7 (0xF0), and the filter's output on slot 15 gives
  // bit 15.
  EXPECT_EQ(s.summer[0].slotMask, 0xF0ull | (1ull << 15)) << "generators on 4-7, the filter on 15";
  EXPECT_EQ(s.filter[0].sourceSlot, 12u) << "the filter listens to the DCS generator";
  EXPECT_TRUE(s.filter[0].Connected());
  for (int i = 0; i < 35; ++i) EXPECT_EQ(s.filter[0].coefficients[i], FilterCoefficientValue(FindFilterDef(1)->coefficients[i]));
  EXPECT_EQ(s.filter[0].coefficients[3], -14624);
  EXPECT_EQ(s.dcs.code, 0x123u);
  EXPECT_TRUE(s.dcs.running);
  EXPECT_EQ(s.dcs.logic0, 0xE00000u);
  EXPECT_EQ(s.duc.inputSlot, 35u);
  EXPECT_EQ(s.duc.modType, 1u);
  EXPECT_TRUE(s.duc.carrierOn);
  EXPECT_NEAR(s.duc.carrierHz, 10.7e6, 0.1);
  // -10 dB less the 6 dB that FM takes off gives -16 dB.
  EXPECT_NEAR(s.duc.outputLevelDb, -16.0, 0.01) << "-10 dB with the 6 dB correction of FM";
  EXPECT_EQ(s.duc.sdeScaling, 1212u);
  EXPECT_EQ(s.duc.symbolLevels[3], -1800);
  EXPECT_EQ(s.duc.cicInterpRate, 5000u);

  // After Disable, the carrier is off, the up-converter's input slot reads 63, the summer's mask
  // is 0 and the DCS generator is stopped.
  r.Disable();
  s = platform::QuerySimFpgaBlockState(*sim);
  EXPECT_FALSE(s.duc.carrierOn);
  EXPECT_EQ(s.duc.inputSlot, 63u);
  EXPECT_EQ(s.summer[0].slotMask, 0u);
  EXPECT_FALSE(s.dcs.running);
  EXPECT_FALSE(s.filter[0].Connected());
}

// The receive chain: a down-converter channel loaded for a type, a filter, an
// audio output and a FIFO.
TEST_F(HwTest, ReceiveChainSettingsAreReadable) {
  LogCapture quiet(0);
  TDM_ROUTE r;
  auto* ddc = r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 28);
  auto* filter = r.ManageSet<TDM_FILTER_DEF>();
  auto* speaker = r.ManageSet<TDM_AUD_DAC_DEF, TDM_SPEAKER_OUT>();
  auto* fifo = r.ManageSet<TDM_FIFO_READ_DEF>();
  r.Connect(ddc, filter);
  r.Connect(filter, speaker);
  r.Connect(filter, fifo);
  filter->Definition(FindFilterDef(5));
  // The down-converter is loaded for type 3 step by step: global setup and load, instructions,
  // channel and coefficients, then the channel load.
  ddc->GlobalSetup(3);
  ddc->GlobalLoad();
  ddc->Instruction(3);
  ddc->ChannelSetup(3);
  ddc->CoefficientSetup(3);
  ddc->ChannelLoad();
  ddc->SetIfFreq(10.7);
  r.Enable();

  platform::SimFpgaBlockState s = platform::QuerySimFpgaBlockState(*sim);
  // The NCO reads as the negative of the 10.7 MHz IF.
  EXPECT_NEAR(s.ddc[0].ncoHz, -10.7e6, 1.0);
  EXPECT_FALSE(s.ddc[0].hold);
  const DwnCnvtrCoefSet& set = DwnCnvtrRecords[3]->channels[0].sets[0];
  // Each coefficient must match the record for type 3 to within 2^-21.
  for (uint32_t i = 0; i < set.count; ++i) EXPECT_NEAR(s.ddc[0].Coefficient(i), set.values[i], 1.0 / 2097152) << i;
  EXPECT_NEAR(s.ddc[0].Coefficient(set.count + 1), 0.999, 1e-6);
  EXPECT_EQ(s.ddc[0].instructions[3], 0u);
  EXPECT_EQ(s.ddc[0].instructions[0], 1u) << "the device's word order";
  EXPECT_EQ(s.ddcGlobal.registers[5], 0x003D0001u);
  EXPECT_EQ(s.filter[0].sourceSlot, 28u);
  EXPECT_EQ(s.dac.speakerSlot, 15u);
  // FIFO 0 reads slot 15, the same slot as the speaker, fed by the filter. FIFO 1 is unused and
  // shows 63.
  EXPECT_EQ(s.fifo.slot[0], 15u);
  EXPECT_EQ(s.fifo.slot[1], 63u);
  r.Disable();
}

}  // namespace
