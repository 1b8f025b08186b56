// The signaling encoder services on a bus with the peer simulator and the
// modulation chain (the up-converter's tone generators 3 and 4 and its DCS
// block) on the simulated FPGA.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/fpga.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_meter_blocks.h"
#include "rf/mod_interp.h"
#include "rf/rec_fixture.h"
#include "rf/upconverter.h"
#include "signaling/dcs_encode.h"
#include "signaling/dcs_interp.h"
#include "signaling/dtmf_encode.h"
#include "signaling/dtmf_encode_interp.h"

namespace sigtest {

using bustest::Call;
using bustest::Eventually;

class EncoderTest : public rectest::RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    fpga->Preset(fpga_reg::kControl, 2u << 28);
    modService = std::make_unique<MOD_INTERP>();
    u = g_Upconverter.load();
    ASSERT_NE(u, nullptr);
  }
  void TearDown() override {
    dtmf.reset();
    dcs.reset();
    modService.reset();
    RecTest::TearDown();
  }

  void StartDtmf() {
    dtmf = std::make_unique<dtmf_encode_interp>();
    enc = g_DtmfEncode.load();
    ASSERT_NE(enc, nullptr);
  }
  void StartDcs() {
    dcs = std::make_unique<dcs_interp>();
    dcsEnc = g_DcsEncode.load();
    ASSERT_NE(dcsEnc, nullptr);
  }

  // Returns once the DTMF service has handled everything sent before (its
  // queue is taken in order; the mode word is the marker).
  void SettleDtmf() {
    const int mark = 7000 + marks_++;
    ASSERT_TRUE(sim_->Send(dtmf_code::kMode, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return enc->GetMode() == mark; }));
  }
  // The same for the DCS service, with the quiet polarity as the marker.
  void SettleDcs(int polarity) {
    ASSERT_TRUE(sim_->Send(dcs_code::kSetPolarity, {static_cast<uint32_t>(polarity)}));
    ASSERT_TRUE(Eventually([&] { return dcsEnc->StoredPolarity() == polarity; }));
  }
  void Send(uint32_t code, const std::vector<uint32_t>& words) { ASSERT_TRUE(sim_->Send(code, words)); }

  // Frequency of a modulation tone generator as written (Hz).
  double ToneHz(int which) { return u->Tone(which)->FreqWord() / (1048576.0 / 100000.0); }

  std::unique_ptr<MOD_INTERP> modService;
  std::unique_ptr<dtmf_encode_interp> dtmf;
  std::unique_ptr<dcs_interp> dcs;
  UPCONVERTER* u = nullptr;
  DTMFENCODE* enc = nullptr;
  DCS_ENCODE* dcsEnc = nullptr;

 private:
  int marks_ = 0;
};

}  // namespace sigtest
