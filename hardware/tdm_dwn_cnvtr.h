// TDM_DWN_CNVTR_DEF: one channel (0..3) of the receive chain's digital
// down-converter. Its output appears on the TDM bus as the down-converter
// entry of its output slot (27 to 34), which is the only entry it can claim.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

class TDM_DWN_CNVTR_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kChannelBase = 0x29E00000u;
  static constexpr uint32_t kChannelStride = 0x4000u;
  static constexpr uint32_t kGlobalStrobeAddr = 0x29E3E024u;
  static constexpr uint32_t kBusMonitor1Addr = 0x29200054u;
  static constexpr uint32_t kBusMonitor1Running = 0x18000000u;  // bits 27-28
  static constexpr uint32_t kFpgaControlStatusAddr = 0x29000010u;
  static constexpr int kEnableTries = 200;
  static constexpr uint64_t kEnableWaitMicros = 41000;

  // channel 0..3 (a higher channel is reported and has no channel block);
  // outputSlot: the TDM slot the channel's output drives.
  TDM_DWN_CNVTR_DEF(uint32_t channel, int outputSlot);

  // Channel 1 with an output slot waits for the converter's output to run (Enable216).
  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // Strobes the global register and polls Bus Monitor 1 until bits 27-28
  // show the converter's output, for at most kEnableTries tries of 41 ms.
  void Enable216();
  // 0x29E3E024 := 1.
  static void GlobalStrobe();

  uint32_t Channel() const { return channel_; }
  uint32_t ChannelAddr() const { return channelAddr_; }
  int OutputSlot() const { return outputSlot_; }

 protected:
  float refclock_ = 80.0f;  // MHz
  uint32_t channel_;
  uint32_t channelAddr_;  // 0 when the channel has no block
  float if_ = 13.0f;      // MHz
  int outputSlot_;
};
